#include "anatomy/objectpoints/StructureCenter.h"

#include "anatomy/objectpoints/ImageCenter.h"
#include "anatomy/pointsets/ApproximateCenter.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"

#include <algorithm>
#include <vector>

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
/// Mean of the centres found. They are kept and summed at the end, at a size near 1 where they
/// are huge: a sum of centres near the largest double overflows although their mean does not.
struct Mean
{
	std::vector<Eigen::Vector3d> centres;

	void add(const std::optional<Eigen::Vector3d>& p)
	{
		if (p && p->allFinite())
			centres.push_back(*p);
	}
	std::optional<Eigen::Vector3d> value() const { return meanOfFinitePoints(centres); }
};

template <typename T>
std::optional<Eigen::Vector3d> objectsCenter(const KeyValueStore<std::unique_ptr<T>>& store)
{
	Mean mean;
	for (const auto& [key, entry] : store.entries)
		if (entry.isValid() && entry.value())
			mean.add(approximateCenter(*entry.value()));
	return mean.value();
}
}

std::optional<Eigen::Vector3d> approximateCenter(const AnatomicalStructure& structure)
{
	Mean keypoints;
	for (const auto& [key, entry] : structure.keypoints().entries)
		if (entry.isValid())
			keypoints.add(entry.value());
	if (auto center = keypoints.value())
		return center;
	// Image centres are the costly ones: each kind is looked at only when the ones before give none.
	if (auto center = objectsCenter(structure.splines()))
		return center;
	if (auto center = objectsCenter(structure.graphs()))
		return center;
	if (auto center = objectsCenter(structure.pointclouds()))
		return center;
	if (auto center = objectsCenter(structure.meshes()))
		return center;
	if (auto center = objectsCenter(structure.images()))
		return center;
	return std::nullopt;
}

std::optional<Eigen::Vector3d> approximateCenter(const AnatomicalStructureCollection& collection)
{
	Mean mean;
	// The collection is a structure too: its own content gives the first centre.
	mean.add(approximateCenter(static_cast<const AnatomicalStructure&>(collection)));
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		mean.add(approximateCenter(collection.anatomicalStructure(i)));
	return mean.value();
}
}
