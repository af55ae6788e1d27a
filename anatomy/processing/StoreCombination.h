#pragma once

#include "anatomy/keys/KeyValueStore.h"
#include "anatomy/processing/WatchedStoreSet.h"
#include "host/core/Properties.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class Mesh;
class PointCloud;
class Progress;
class SharedImageSet;
}

namespace Kestrion::AnatomicalStructureProcessing
{
/// The objects that several structures hold under one key, joined into one object, with the
/// entry attributes of the last structure (in member order) that holds the key.
template <typename T>
struct CombinedEntry
{
	std::string key;
	Properties attributes;
	std::unique_ptr<T> object;
};

template <typename T>
using Combination = std::vector<CombinedEntry<T>>;

/// Joins, key by key in ascending key order, the objects of the stores (in store order) by the
/// host's combiner of the kind: one mesh, one point cloud, one image set (maximum compounding)
/// per key, also for a key that one store holds alone. Entries without object are left out.
/// Nothing, with an error naming the key and `target`, when a combiner gives no object, and
/// nothing without a message when the user's cancel stopped it; the stores are only read. A receiver of the progress may delete a store's owner: the combining
/// stops there, with nothing and no message, once `sourceGone` (a watch of the owners) is set;
/// one that takes an object out of a store, or replaces it, stops it with an error naming the key.
std::optional<Combination<Mesh>> combineMeshes(const std::vector<const KeyValueStore<std::unique_ptr<Mesh>>*>& sources,
	const std::string& target, Progress* progress, const bool& sourceGone);
std::optional<Combination<PointCloud>> combinePointClouds(const std::vector<const KeyValueStore<std::unique_ptr<PointCloud>>*>& sources,
	const std::string& target, Progress* progress, const bool& sourceGone);
std::optional<Combination<SharedImageSet>> combineImages(const std::vector<const KeyValueStore<std::unique_ptr<SharedImageSet>>*>& sources,
	const std::string& target, Progress* progress, const bool& sourceGone);

/// Stores each combined object under its key, replacing what the store held there, then gives
/// the entry the recorded attributes (an entry-changed signal). Each is announced, and a receiver
/// may delete the store's owner: the storing stops there once `ownerGone` (a watch of the owner)
/// is set, and the result is false.
template <typename T>
bool storeCombination(Combination<T>&& combination, KeyValueStore<std::unique_ptr<T>>& target, const bool& ownerGone)
{
	for (CombinedEntry<T>& combined : combination)
	{
		if (ownerGone)
			return false;
		if (auto* entry = setInWatchedStore(target, combined.key, std::move(combined.object), ownerGone))
			entry->modifyAttributes([&](Properties& attributes) { attributes = std::move(combined.attributes); });
	}
	return !ownerGone;
}
}
