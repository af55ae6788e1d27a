#include "anatomy/processing/StoreCombination.h"

#include "host/core/Log.h"
#include "host/lib/algorithm/CombineMeshesAlgorithm.h"
#include "host/lib/algorithm/CombinePointCloudsAlgorithm.h"
#include "host/lib/algorithm/GlVolumeCompounding.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"

#include <map>

namespace Kestrion::AnatomicalStructureProcessing
{
namespace
{
template <typename T>
struct Gathered
{
	std::vector<const T*> objects;
	/// The store that held each object, in the same order.
	std::vector<const KeyValueStore<std::unique_ptr<T>>*> stores;
};

/// Whether every store still holds its gathered object under the key.
template <typename T>
bool stillHeld(const Gathered<T>& gathered, const std::string& key)
{
	for (std::size_t i = 0; i < gathered.objects.size(); ++i)
	{
		const auto found = gathered.stores[i]->entries.find(key);
		if (found == gathered.stores[i]->entries.end() || found->second.value().get() != gathered.objects[i])
			return false;
	}
	return true;
}

/// Runs `combiner` on the objects of each key; it returns the combined object or null, and sets
/// `canceled` when the user's cancel stopped it.
template <typename T, typename Combiner>
std::optional<Combination<T>> combine(const std::vector<const KeyValueStore<std::unique_ptr<T>>*>& sources, const std::string& target,
	const char* kind, const bool& sourceGone, const bool& canceled, Combiner combiner)
{
	std::map<std::string, Gathered<T>> byKey;
	for (const auto* store : sources)
		for (const auto& [key, entry] : store->entries)
		{
			if (!entry.value())
				continue;
			Gathered<T>& gathered = byKey[key];
			gathered.objects.push_back(entry.value().get());
			gathered.stores.push_back(store);
		}
	Combination<T> out;
	for (const auto& [key, gathered] : byKey)
	{
		// The objects gathered for the keys still to come may have gone with their owner, or been
		// taken out of a store that stays.
		const auto changed = [&, &key = key] {
			Log::log(Log::Error, "Anatomy.MergeASCAlgorithm",
				std::string("The ") + kind + " under " + key + " changed while they were combined into " + target + "; the structures were left as they were");
			return std::nullopt;
		};
		if (sourceGone)
			return std::nullopt;
		if (!stillHeld(gathered, key))
			return changed();
		std::unique_ptr<T> combined = combiner(gathered.objects);
		if (sourceGone)
			return std::nullopt;
		if (!stillHeld(gathered, key))
			return changed();
		// The user's cancel is no failure to combine: the caller says what was left.
		if (!combined && canceled)
			return std::nullopt;
		if (!combined)
		{
			Log::log(Log::Error, "Anatomy.MergeASCAlgorithm",
				std::string("Failed to combine the ") + kind + " under " + key + " into " + target + "; the structures were left as they were");
			return std::nullopt;
		}
		out.push_back({key, gathered.stores.back()->entries.find(key)->second.attributes(), std::move(combined)});
	}
	return out;
}

/// Runs a host combiner and takes over its first output of type T.
template <typename T>
std::unique_ptr<T> firstOutput(Algorithm& combiner, Progress* progress)
{
	combiner.setProgress(progress);
	combiner.compute();
	if (combiner.status() != Algorithm::Success)
		return nullptr;
	return combiner.takeOutput().extractFirst<T>();
}
}

std::optional<Combination<Mesh>> combineMeshes(const std::vector<const KeyValueStore<std::unique_ptr<Mesh>>*>& sources,
	const std::string& target, Progress* progress, const bool& sourceGone)
{
	bool canceled = false;
	return combine(sources, target, "meshes", sourceGone, canceled, [&](const std::vector<const Mesh*>& meshes) {
		CombineMeshesAlgorithm combiner(meshes);
		// The members' own normals go along; nothing to gain from computing them again.
		combiner.recomputeNormals = false;
		std::unique_ptr<Mesh> combined = firstOutput<Mesh>(combiner, progress);
		canceled = combiner.canceled();
		return combined;
	});
}

std::optional<Combination<PointCloud>> combinePointClouds(const std::vector<const KeyValueStore<std::unique_ptr<PointCloud>>*>& sources,
	const std::string& target, Progress* progress, const bool& sourceGone)
{
	// Joining point clouds reads no cancel.
	const bool canceled = false;
	return combine(sources, target, "point clouds", sourceGone, canceled, [&](const std::vector<const PointCloud*>& clouds) {
		CombinePointCloudsAlgorithm combiner(clouds);
		return firstOutput<PointCloud>(combiner, progress);
	});
}

std::optional<Combination<SharedImageSet>> combineImages(const std::vector<const KeyValueStore<std::unique_ptr<SharedImageSet>>*>& sources,
	const std::string& target, Progress* progress, const bool& sourceGone)
{
	bool canceled = false;
	return combine(sources, target, "images", sourceGone, canceled, [&](const std::vector<const SharedImageSet*>& images) {
		GlVolumeCompounding combiner(images);
		combiner.setMode(GlVolumeCompounding::Maximum);
		std::unique_ptr<SharedImageSet> combined = firstOutput<SharedImageSet>(combiner, progress);
		canceled = combiner.canceled();
		return combined;
	});
}
}
