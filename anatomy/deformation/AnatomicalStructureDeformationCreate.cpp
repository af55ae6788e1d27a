// The members of AnatomicalStructureDeformation that stand on structures: the value type itself
// sits below the keyed stores, so these are defined up here.

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/deformationvalues/DeformationLog.h"
#include "anatomy/objectpoints/CommonEntries.h"
#include "anatomy/pointsets/ObjectPoints.h"
#include "anatomy/pointsets/OnOneLine.h"
#include "anatomy/similarity/AverageScaledIso3.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/ContentType.h"

#include <Eigen/Geometry>

#include <algorithm>

namespace Kestrion
{
namespace
{
using PointwiseMap = AnatomicalStructureDeformation::PointwiseMap;
using Points = std::vector<Eigen::Vector3d>;

/// Tolerance of the parts fitted to objects, as the pointwise constructors from two objects keep it.
constexpr double objectTolerance = 1e-5;

template <typename T>
Points pointsOf(const T& object)
{
	Points points;
	AnatomyPluginUtils::appendObjectPoints(object, points);
	return points;
}

bool allFinite(const Points& points)
{
	return std::all_of(points.begin(), points.end(), [](const Eigen::Vector3d& p) { return p.allFinite(); });
}

/// An object pair whose points lie on one line on either side, its part still to be made.
struct OnALine
{
	PointwiseMap& (AnatomicalStructureDeformation::*map)();
	std::string key;
	Points target;
	Points source;
};

/// One pointwise part per source object with points whose key the target also holds. A pair with
/// a point that is not finite on either side (objects keep infinite ones) gives none and is warned
/// about: its fit would be NaN, and through the common part every other part as well. A pair of
/// one count whose points lie on one line on either side goes to `lines`: its fit knows no turn
/// about the line.
template <typename T, typename Engage>
void fitObjects(const AnatomicalStructure& targetStructure, const AnatomicalStructure& sourceStructure, const char* what,
				const KeyValueStore<std::unique_ptr<T>>& (AnatomicalStructure::*store)() const, bool rigid, Engage engage,
				PointwiseMap& (AnatomicalStructureDeformation::*map)(), std::vector<OnALine>& lines)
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
		Points source = pointsOf(*from);
		Points targetPoints = pointsOf(*to);
		if (!allFinite(source) || !allFinite(targetPoints))
		{
			skipped.insert(key);
			continue;
		}
		if (source.size() == targetPoints.size() && (AnatomyPluginUtils::onOneLine(source) || AnatomyPluginUtils::onOneLine(targetPoints)))
		{
			engage();
			lines.push_back({map, key, std::move(targetPoints), std::move(source)});
			continue;
		}
		// Different point counts give the identity part, which is kept all the same.
		(engage().*map)().insert_or_assign(key, AnatomicalStructurePointwiseDeformation(*to, *from, rigid));
	}
	AnatomyPluginUtils::warnSkippedEntries(deformationLogCategory, what, sourceStructure.identifier(), skipped);
}

/// The part that takes the source points onto the target points under the linear part `common`,
/// the displacements making up the rest (kept above the objects' tolerance).
AnatomicalStructurePointwiseDeformation partUnder(const ScaledIso3& common, const Points& target, const Points& source)
{
	const Eigen::Matrix4d inverse = common.inverse().toMatrix();
	std::vector<Eigen::Vector3d> displacements(source.size());
	double largest = 0.0;
	for (std::size_t i = 0; i < source.size(); ++i)
	{
		displacements[i] = (inverse * target[i].homogeneous()).hnormalized() - source[i];
		largest = std::max(largest, displacements[i].norm());
	}
	if (largest > objectTolerance)
		return AnatomicalStructurePointwiseDeformation(common, std::move(displacements));
	return AnatomicalStructurePointwiseDeformation(common);
}

/// Parts for the objects on a line: under the mean of the other parts' linear parts, which their
/// own fits would pull away from the turn the other objects fix; their own fits when no other part
/// says more.
void fitObjectsOnALine(const std::vector<OnALine>& lines, bool rigid, AnatomicalStructureDeformation& deformation)
{
	std::vector<ScaledIso3> others;
	for (const PointwiseMap* parts : {&deformation.meshDeformations(), &deformation.pointCloudDeformations(),
									  &deformation.graphDeformations(), &deformation.splineDeformations()})
		for (const auto& entry : *parts)
			others.push_back(entry.second.linearPart());
	const std::optional<ScaledIso3> common = others.empty() ? std::nullopt : std::optional<ScaledIso3>(averageScaledIso3(others));
	for (const OnALine& line : lines)
		(deformation.*line.map)().insert_or_assign(
			line.key, common ? partUnder(*common, line.target, line.source)
							 : AnatomicalStructurePointwiseDeformation(AnatomyPluginUtils::asMatrix(line.target),
																	   AnatomyPluginUtils::asMatrix(line.source), rigid, objectTolerance));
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
	std::vector<OnALine> lines;
	fitObjects(target, source, "meshes", &AnatomicalStructure::meshes, rigid, engage, &D::meshDeformations, lines);
	fitObjects(target, source, "point clouds", &AnatomicalStructure::pointclouds, rigid, engage, &D::pointCloudDeformations, lines);
	fitObjects(target, source, "graphs", &AnatomicalStructure::graphs, rigid, engage, &D::graphDeformations, lines);
	fitObjects(target, source, "splines", &AnatomicalStructure::splines, rigid, engage, &D::splineDeformations, lines);
	if (!lines.empty())
		fitObjectsOnALine(lines, rigid, *result);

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
	if (type == AnatomyPlugin::ContentType::Keypoints)
	{
		if (before.size() == 1 && after.size() == 1)
			m_keypointDeformations.insert_or_assign(std::move(key), std::make_pair(before[0], Eigen::Vector3d(after[0] - before[0])));
		return;
	}
	PointwiseMap* const map = pointwiseParts(type);
	if (!map)
		return;
	constexpr double tolerance = 1e-5;
	map->insert_or_assign(std::move(key),
						  AnatomicalStructurePointwiseDeformation(AnatomyPluginUtils::asMatrix(after),
																  AnatomyPluginUtils::asMatrix(before), false, tolerance));
}

AnatomicalStructureDeformation::PointwiseMap* AnatomicalStructureDeformation::pointwiseParts(AnatomyPlugin::ContentType type)
{
	using AnatomyPlugin::ContentType;
	switch (type)
	{
	case ContentType::Meshes: return &m_meshDeformations;
	case ContentType::PointClouds: return &m_pointCloudDeformations;
	case ContentType::Graphs: return &m_graphDeformations;
	case ContentType::Splines: return &m_splineDeformations;
	default: return nullptr;
	}
}
}
