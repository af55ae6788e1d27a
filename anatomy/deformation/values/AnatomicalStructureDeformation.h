#pragma once

#include "anatomy/deformation/values/AnatomicalStructurePointwiseDeformation.h"
#include "anatomy/similarity/ScaledIso3.h"

#include <Eigen/Core>

#include <map>
#include <string>
#include <utility>

namespace Kestrion
{
/// Deformation of one anatomical structure: a point of the object under key k goes to
/// linearPart(P(x + dᵢ)) when the map of its kind holds a part P under k, else to linearPart(x);
/// a keypoint goes to linearPart(x + d) when `keypointDeformations` holds (p, d) under its key.
/// Maps are keyed by the key texts of the structure's stores.
class AnatomicalStructureDeformation
{
public:
	using PointwiseMap = std::map<std::string, AnatomicalStructurePointwiseDeformation>;
	/// Keypoint key → (position when the deformation was made, displacement), world coordinates.
	using KeypointMap = std::map<std::string, std::pair<Eigen::Vector3d, Eigen::Vector3d>>;

	/// The identity without a centre and no parts.
	AnatomicalStructureDeformation();
	explicit AnatomicalStructureDeformation(const ScaledIso3& linearPart);

	AnatomicalStructureDeformation(const AnatomicalStructureDeformation&) = default;
	AnatomicalStructureDeformation& operator=(const AnatomicalStructureDeformation&) = default;
	/// Takes over the maps and copies the linear part; the source is left with empty maps.
	AnatomicalStructureDeformation(AnatomicalStructureDeformation&& other) noexcept;
	AnatomicalStructureDeformation& operator=(AnatomicalStructureDeformation&& other) noexcept;
	~AnatomicalStructureDeformation() = default;

	ScaledIso3& linearPart() { return m_linearPart; }
	const ScaledIso3& linearPart() const { return m_linearPart; }
	PointwiseMap& meshDeformations() { return m_meshDeformations; }
	const PointwiseMap& meshDeformations() const { return m_meshDeformations; }
	PointwiseMap& pointCloudDeformations() { return m_pointCloudDeformations; }
	const PointwiseMap& pointCloudDeformations() const { return m_pointCloudDeformations; }
	PointwiseMap& graphDeformations() { return m_graphDeformations; }
	const PointwiseMap& graphDeformations() const { return m_graphDeformations; }
	PointwiseMap& splineDeformations() { return m_splineDeformations; }
	const PointwiseMap& splineDeformations() const { return m_splineDeformations; }
	KeypointMap& keypointDeformations() { return m_keypointDeformations; }
	const KeypointMap& keypointDeformations() const { return m_keypointDeformations; }

private:
	ScaledIso3 m_linearPart;
	PointwiseMap m_meshDeformations;
	PointwiseMap m_pointCloudDeformations;
	PointwiseMap m_graphDeformations;
	PointwiseMap m_splineDeformations;
	KeypointMap m_keypointDeformations;
};

/// Re-expresses `in` for a structure moved by S = T * D.linearPart(): with y = S(x), the result maps
/// y wherever `in` maps x, followed by S. Its linear part and every pointwise linear part L become
/// S·L·S⁻¹, displacements are turned by S's linear action, and keypoint pairs (p, d) become
/// (S(p), S(p + d) − S(p)). `in` is read completely before `out` is written, so both may be one
/// object. Always returns true.
bool applyDeformation(const AnatomicalStructureDeformation& in, const ScaledIso3& T,
					  const AnatomicalStructureDeformation& D, AnatomicalStructureDeformation& out);
}
