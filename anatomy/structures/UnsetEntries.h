#pragma once

#include "anatomy/keys/KeyValueStore.h"

#include <string>
#include <vector>

namespace Kestrion::AnatomyPlugin
{
/// The keys of the store's entries that hold no value (made by an index access, never set).
template <typename T>
std::vector<std::string> unsetKeys(const KeyValueStore<T>& store)
{
	std::vector<std::string> keys;
	for (const auto& [key, entry] : store.entries)
		if (!entry.isValid())
			keys.push_back(key);
	return keys;
}

/// Leaves the copy's entries under those keys without a value again, without a signal. A store's
/// copy (clone or move) makes every keypoint, plane and deformation entry valid, and readers take
/// a valid keypoint for a position: an unset one would enter point lists and fits at NaN.
template <typename T>
void unsetEntries(KeyValueStore<T>& copy, const std::vector<std::string>& keys)
{
	for (const std::string& key : keys)
		if (const auto it = copy.entries.find(key); it != copy.entries.end())
			it->second.takeValue();
}
}
