/*
 * Keeps distinct, non-null pointers in insertion order by linear search; both constructors go
 * through `add`, so repeated input collapses to its first occurrence.
 */
#include "host/lib/data/DataList.h"

#include <algorithm>

namespace Kestrion
{
DataList::DataList(std::initializer_list<Data*> items)
{
	for (Data* data : items)
		add(data);
}

DataList::DataList(const std::vector<Data*>& items)
{
	for (Data* data : items)
		add(data);
}

bool DataList::add(Data* data)
{
	if (!data || contains(data))
		return false;
	m_items.push_back(data);
	return true;
}

bool DataList::remove(const Data* data)
{
	auto it = std::find(m_items.begin(), m_items.end(), data);
	if (!data || it == m_items.end())
		return false;
	// Later members move down one index, so positions held from before are stale.
	m_items.erase(it);
	return true;
}

bool DataList::contains(const Data* data) const
{
	return data && std::find(m_items.begin(), m_items.end(), data) != m_items.end();
}
}
