/*
 * Searches the kept pairs from the front, so of two pairs with one name the earlier is found or
 * removed first.
 */
#include "host/lib/data/UnrestoredDataComponents.h"

#include <algorithm>

namespace Kestrion
{
Properties* UnrestoredDataComponents::find(const std::string& name)
{
	auto it = std::find_if(m_pairs.begin(), m_pairs.end(), [&](const Entry& entry) { return entry.first == name; });
	// Points into the vector; adding or removing pairs may invalidate it.
	return it == m_pairs.end() ? nullptr : &it->second;
}

bool UnrestoredDataComponents::remove(const std::string& name)
{
	auto it = std::find_if(m_pairs.begin(), m_pairs.end(), [&](const Entry& entry) { return entry.first == name; });
	if (it == m_pairs.end())
		return false;
	m_pairs.erase(it);
	return true;
}
}
