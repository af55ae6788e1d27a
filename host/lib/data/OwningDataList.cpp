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

DataList OwningDataList::dataList() const
{
	DataList out;
	for (const auto& data : m_items)
		out.add(data.get());
	return out;
}

std::vector<std::unique_ptr<Data>> OwningDataList::extractAll()
{
	std::vector<std::unique_ptr<Data>> out = std::move(m_items);
	m_items.clear();
	return out;
}
}
