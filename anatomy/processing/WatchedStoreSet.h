#pragma once

#include "anatomy/keys/KeyValueStore.h"

#include <memory>
#include <string>

namespace Kestrion::AnatomicalStructureProcessing
{
/// Stores a non-null `object` under `key`, as the store's own `set` does, for a store whose owner
/// a receiver of the announcement may delete: `ownerGone` (set by a watch of the owner) is read
/// before anything of the store is touched again. Returns the entry that holds the object, or null
/// when the owner went or a receiver removed or replaced the entry meanwhile.
template <typename T>
typename KeyValueStore<std::unique_ptr<T>>::Entry* setInWatchedStore(KeyValueStore<std::unique_ptr<T>>& store, const std::string& key,
	std::unique_ptr<T> object, const bool& ownerGone)
{
	const T* stored = object.get();
	const std::string keyCopy = key;
	store[keyCopy].set(std::move(object));
	if (ownerGone)
		return nullptr;
	const auto it = store.entries.find(keyCopy);
	return it != store.entries.end() && it->second.value().get() == stored ? &it->second : nullptr;
}
}
