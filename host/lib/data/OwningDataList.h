#pragma once

#include "host/lib/data/Data.h"
#include "host/lib/data/DataList.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Kestrion
{
class SharedImageSet;

/// An ordered list that owns its data objects: what readers and algorithms hand to their caller.
/// Objects that nobody extracts die with the list. Move-only.
class OwningDataList
{
public:
	OwningDataList() = default;
	OwningDataList(OwningDataList&&) = default;
	OwningDataList& operator=(OwningDataList&&) = default;
	OwningDataList(const OwningDataList&) = delete;
	OwningDataList& operator=(const OwningDataList&) = delete;
	~OwningDataList() = default;

	/// Appends and returns the object; null adds nothing and returns null.
	Data* add(std::unique_ptr<Data> data);
	/// Appends and returns the object; null appends an empty slot, so that positions stay those
	/// of a source that had an object there (a file block that could not be restored).
	Data* addSlot(std::unique_ptr<Data> data);
	/// Hands over the object at that position; the slot stays, empty, so later positions do not
	/// move. Null for an empty slot or a position out of range.
	std::unique_ptr<Data> release(std::size_t index);

	std::size_t size() const { return m_items.size(); }
	bool empty() const { return m_items.empty(); }
	/// The object at that position; null for an empty slot or a position out of range.
	Data* get(std::size_t index) const { return index < m_items.size() ? m_items[index].get() : nullptr; }
	/// A non-owning view, in order; empty slots are left out.
	DataList dataList() const;

	/// Hands every object to the caller, in order (empty slots left out); the list is empty afterwards.
	std::vector<std::unique_ptr<Data>> extractAll();
	/// Hands over the first object that is a T of the given kind, its slot going with it; null
	/// when there is none.
	template <typename T>
	std::unique_ptr<T> extractFirst(Data::Kind kind = Data::UnknownKind)
	{
		for (auto it = m_items.begin(); it != m_items.end(); ++it)
			if (T* typed = dynamic_cast<T*>(it->get()); typed && DataList::matchesKind(**it, kind))
			{
				it->release();
				m_items.erase(it);
				return std::unique_ptr<T>(typed);
			}
		return nullptr;
	}
	/// Hands over every object that is a T of the given kind, in order; the others stay.
	template <typename T>
	std::vector<std::unique_ptr<T>> extractAllOf(Data::Kind kind = Data::UnknownKind)
	{
		std::vector<std::unique_ptr<T>> out;
		for (auto it = m_items.begin(); it != m_items.end();)
		{
			T* typed = dynamic_cast<T*>(it->get());
			if (!typed || !DataList::matchesKind(**it, kind))
			{
				++it;
				continue;
			}
			it->release();
			out.emplace_back(typed);
			it = m_items.erase(it);
		}
		return out;
	}

	/// Hands over the first image set of that kind and modality; null when there is none.
	std::unique_ptr<SharedImageSet> extractFirstImage(Data::Kind kind = Data::UnknownKind, Data::Modality modality = Data::NoModality);
	/// Hands over every image set of that kind and modality, in order.
	std::vector<std::unique_ptr<SharedImageSet>> extractAllImages(Data::Kind kind = Data::UnknownKind,
		Data::Modality modality = Data::NoModality);

private:
	std::vector<std::unique_ptr<Data>> m_items;
};
}
