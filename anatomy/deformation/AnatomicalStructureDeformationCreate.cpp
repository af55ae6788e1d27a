// The members of AnatomicalStructureDeformation that stand on structures: the value type itself
// sits below the keyed stores, so these are defined up here.

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/deformationvalues/DeformationLog.h"
#include "anatomy/objectpoints/CommonEntries.h"
#include "anatomy/pointsets/ObjectPoints.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/ContentType.h"

#include <algorithm>

namespace Kestrion
{
namespace
{
template <typename T>
bool hasFinitePoints(const T& object)
{
	std::vector<Eigen::Vector3d> points;
	AnatomyPluginUtils::appendObjectPoints(object, points);
	return std::all_of(points.begin(), points.end(), [](const Eigen::Vector3d& p) { return p.allFinite(); });
}

/// One pointwise part per source object with points whose key the target also holds. A pair with
/// a point that is not finite on either side (objects keep infinite ones) gives none and is warned
/// about: its fit would be NaN, and through the common part every other part as well.
template <typename T, typename Engage>
void fitObjects(const AnatomicalStructure& targetStructure, const AnatomicalStructure& sourceStructure, const char* what,
				const KeyValueStore<std::unique_ptr<T>>& (AnatomicalStructure::*store)() const, bool rigid, Engage engage,
				AnatomicalStructureDeformation::PointwiseMap& (AnatomicalStructureDeformation::*map)())
{
	const auto& target = (targetStructure.*store)();
	std::set<std::string> skipped;
	for (const auto& [key, entry] : (sourceStructure.*store)().entries)
	{
		const T* from = entry.value().get();
		if (!from || !target.contains(key))
			continue;
		const T* to = target.at(key).value().get();
		if (!to || AnatomyPluginUtils::objectPointCount(*from) == 0)
			continue;
		if (!hasFinitePoints(*from) || !hasFinitePoints(*to))
		{
			skipped.insert(key);
			continue;
		}
		// Different point counts give the identity part, which is kept all the same.
		(engage().*map)().insert_or_assign(key, AnatomicalStructurePointwiseDeformation(*to, *from, rigid));
	}
	AnatomyPluginUtils::warnSkippedEntries(deformationLogCategory, what, sourceStructure.identifier(), skipped);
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
	using D = AnatomicalStructureDeformation;
	fitObjects(target, source, "meshes", &AnatomicalStructure::meshes, rigid, engage, &D::meshDeformations);
	fitObjects(target, source, "point clouds", &AnatomicalStructure::pointclouds, rigid, engage, &D::pointCloudDeformations);
	fitObjects(target, source, "graphs", &AnatomicalStructure::graphs, rigid, engage, &D::graphDeformations);
	fitObjects(target, source, "splines", &AnatomicalStructure::splines, rigid, engage, &D::splineDeformations);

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
