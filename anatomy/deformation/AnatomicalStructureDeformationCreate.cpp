// The members of AnatomicalStructureDeformation that stand on structures: the value type itself
// sits below the keyed stores, so these are defined up here.

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/deformationvalues/DeformationLog.h"
#include "anatomy/objectpoints/CommonEntries.h"
#include "anatomy/pointsets/ObjectPoints.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/ContentType.h"

namespace Kestrion
{
namespace
{
/// One pointwise part per source object with points whose key the target also holds.
template <typename T, typename Engage>
void fitObjects(const KeyValueStore<std::unique_ptr<T>>& target, const KeyValueStore<std::unique_ptr<T>>& source, bool rigid,
				Engage engage, AnatomicalStructureDeformation::PointwiseMap& (AnatomicalStructureDeformation::*map)())
{
	for (const auto& [key, entry] : source.entries)
	{
		const T* from = entry.value().get();
		if (!from || !target.contains(key))
			continue;
		const T* to = target.at(key).value().get();
		if (!to || AnatomyPluginUtils::objectPointCount(*from) == 0)
			continue;
		// Different point counts give the identity part, which is kept all the same.
		(engage().*map)().insert_or_assign(key, AnatomicalStructurePointwiseDeformation(*to, *from, rigid));
	}
}
}

std::optional<AnatomicalStructureDeformation> AnatomicalStructureDeformation::create(const AnatomicalStructure& target,
																					 const AnatomicalStructure& source, bool rigid)
{
	std::optional<AnatomicalStructureDeformation> result;
	const auto engage = [&result]() -> AnatomicalStructureDeformation& {
		if (!result)
			result.emplace();
		return *result;
	};
	fitObjects(target.meshes(), source.meshes(), rigid, engage, &AnatomicalStructureDeformation::meshDeformations);
	fitObjects(target.pointclouds(), source.pointclouds(), rigid, engage,
			   &AnatomicalStructureDeformation::pointCloudDeformations);
	fitObjects(target.graphs(), source.graphs(), rigid, engage, &AnatomicalStructureDeformation::graphDeformations);
	fitObjects(target.splines(), source.splines(), rigid, engage, &AnatomicalStructureDeformation::splineDeformations);

	// A keypoint without a finite position on either side would turn the whole fit into NaN.
	std::set<std::string> skipped;
	for (const std::string& key : AnatomyPluginUtils::commonFiniteKeypoints(source, target, &skipped))
	{
		const Eigen::Vector3d p = source.keypoints().at(key).value();
		const Eigen::Vector3d q = target.keypoints().at(key).value();
		engage().keypointDeformations().insert_or_assign(key, std::make_pair(p, Eigen::Vector3d(q - p)));
	}
	AnatomyPluginUtils::warnSkippedEntries(deformationLogCategory, "keypoints", source.identifier(), skipped);

	if (result)
		result->factorOutCommonLinearPart(rigid);
	return result;
}

void AnatomicalStructureDeformation::emplacePointwiseDeformation(std::string key, AnatomyPlugin::ContentType type,
																 const std::vector<Eigen::Vector3d>& before,
																 const std::vector<Eigen::Vector3d>& after)
{
	using AnatomyPlugin::ContentType;
	PointwiseMap* map = nullptr;
	switch (type)
	{
	case ContentType::Meshes: map = &m_meshDeformations; break;
	case ContentType::PointClouds: map = &m_pointCloudDeformations; break;
	case ContentType::Graphs: map = &m_graphDeformations; break;
	case ContentType::Splines: map = &m_splineDeformations; break;
	case ContentType::Keypoints:
		if (before.size() == 1 && after.size() == 1)
			m_keypointDeformations.insert_or_assign(std::move(key), std::make_pair(before[0], Eigen::Vector3d(after[0] - before[0])));
		return;
	default: return;
	}
	constexpr double tolerance = 1e-5;
	map->insert_or_assign(std::move(key),
						  AnatomicalStructurePointwiseDeformation(AnatomyPluginUtils::asMatrix(after),
																  AnatomyPluginUtils::asMatrix(before), false, tolerance));
}
}
