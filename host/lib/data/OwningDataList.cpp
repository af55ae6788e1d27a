/*
 * Owns data objects in indexed slots; `release` empties a slot without erasing it, so other
 * indices hold until `extractAll` clears them.
 */
#include "host/lib/data/OwningDataList.h"

namespace Kestrion
{
Data* OwningDataList::add(std::unique_ptr<Data> data)
{
	if (!data)
		return nullptr;
	m_items.push_back(std::move(data));
	return m_items.back().get();
}

Data* OwningDataList::addSlot(std::unique_ptr<Data> data)
{
	m_items.push_back(std::move(data));
	return m_items.back().get();
}

std::unique_ptr<Data> OwningDataList::release(std::size_t index)
{
	if (index >= m_items.size())
		return nullptr;
	return std::move(m_items[index]);
}

DataList OwningDataList::dataList() const
{
	DataList out;
	// `DataList::add` drops nulls, so positions can differ from slot indices: slots A, null, B
	// list B at 1, not 2.
	for (const auto& data : m_items)
		out.add(data.get());
	return out;
}

std::vector<std::unique_ptr<Data>> OwningDataList::extractAll()
{
	std::vector<std::unique_ptr<Data>> out;
	out.reserve(m_items.size());
	for (auto& data : m_items)
		if (data)
			out.push_back(std::move(data));
	m_items.clear();
	return out;
}
}
