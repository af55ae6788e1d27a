#pragma once

#include "host/lib/data/Data.h"

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace Kestrion
{
class SharedImageSet;

/// An ordered list of data objects it does not own. Null pointers and repeated objects are
/// never added, so every member is a distinct live object (as long as its owner keeps it).
///
/// Filters: a kind of `Data::UnknownKind` (0) and a modality of `Data::NoModality` (0) match
/// every object.
class DataList
{
public:
	DataList() = default;
	DataList(std::initializer_list<Data*> items);
	explicit DataList(const std::vector<Data*>& items);

	/// Appends; false (nothing added) for null or an object already in the list.
	bool add(Data* data);
	/// Removes the object; false when it is not in the list.
	bool remove(const Data* data);
	void clear() { m_items.clear(); }

	std::size_t size() const { return m_items.size(); }
	bool empty() const { return m_items.empty(); }
	bool contains(const Data* data) const;
	/// The object at that position; null when out of range.
	Data* get(std::size_t index) const { return index < m_items.size() ? m_items[index] : nullptr; }

	/// Every object, in order.
	const std::vector<Data*>& getAll() const { return m_items; }
	/// Every object that is a T (dynamic type test) and of the given kind, in order.
	template <typename T>
	std::vector<T*> getAll(Data::Kind kind = Data::UnknownKind) const
	{
		std::vector<T*> out;
		for (Data* data : m_items)
			if (T* typed = dynamic_cast<T*>(data); typed && matchesKind(*data, kind))
				out.push_back(typed);
		return out;
	}

	/// The first object; null when empty.
	Data* getFirst() const { return m_items.empty() ? nullptr : m_items.front(); }
	/// The first object that is a T of the given kind; null when there is none.
	template <typename T>
	T* getFirst(Data::Kind kind = Data::UnknownKind) const
	{
		for (Data* data : m_items)
			if (T* typed = dynamic_cast<T*>(data); typed && matchesKind(*data, kind))
				return typed;
		return nullptr;
	}

	/// The image sets of that kind and modality, in order.
	std::vector<SharedImageSet*> getImages(Data::Kind kind = Data::UnknownKind, Data::Modality modality = Data::NoModality) const;
	/// The first image set of that kind and modality; null when there is none.
	SharedImageSet* getImage(Data::Kind kind = Data::UnknownKind, Data::Modality modality = Data::NoModality) const;

	std::vector<Data*>::const_iterator begin() const { return m_items.begin(); }
	std::vector<Data*>::const_iterator end() const { return m_items.end(); }

	static bool matchesKind(const Data& data, Data::Kind kind) { return kind == Data::UnknownKind || data.kind() == kind; }
	static bool matchesModality(const Data& data, Data::Modality modality)
	{
		return modality == Data::NoModality || data.modality() == modality;
	}

private:
	std::vector<Data*> m_items;
};
}
