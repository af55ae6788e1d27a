#include "anatomy/objectpoints/StructureCenter.h"

#include "anatomy/objectpoints/ImageCenter.h"
#include "anatomy/pointsets/ApproximateCenter.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
/// Running mean of the centres found.
struct Mean
{
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	int count = 0;

	void add(const std::optional<Eigen::Vector3d>& p)
	{
		if (p && p->allFinite())
		{
			sum += *p;
			++count;
		}
	}
	std::optional<Eigen::Vector3d> value() const
	{
		if (count == 0)
			return std::nullopt;
		return Eigen::Vector3d(sum / count);
	}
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
