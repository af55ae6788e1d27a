#pragma once

#include "anatomy/deformationvalues/AnatomicalStructurePointwiseDeformation.h"
#include "anatomy/similarity/ScaledIso3.h"

#include <Eigen/Core>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
namespace AnatomyPlugin
{
enum class ContentType : int;
}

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

	/// The keys of the five maps (note the order: keypoints third).
	struct DeformationKeys
	{
		std::set<std::string> meshKeys;
		std::set<std::string> pointCloudKeys;
		std::set<std::string> keypointKeys;
		std::set<std::string> graphKeys;
		std::set<std::string> splineKeys;
	};

	/// The identity without a centre and no parts.
	AnatomicalStructureDeformation();
	explicit AnatomicalStructureDeformation(const ScaledIso3& linearPart);

	AnatomicalStructureDeformation(const AnatomicalStructureDeformation&) = default;
	AnatomicalStructureDeformation& operator=(const AnatomicalStructureDeformation&) = default;
	/// Takes over the maps and copies the linear part; the source is left with empty maps.
	AnatomicalStructureDeformation(AnatomicalStructureDeformation&& other) noexcept;
	AnatomicalStructureDeformation& operator=(AnatomicalStructureDeformation&& other) noexcept;
	~AnatomicalStructureDeformation() = default;

	/// The deformation mapping `source` onto `target`, part by part for every key both hold: a
	/// pointwise part per mesh, point cloud, graph and spline with points (the identity when the
	/// counts differ; none, with a warning, when a point on either side is not finite; for points
	/// on one line on either side, which fix no turn about it, the mean linear part of the other
	/// parts with displacements for the rest, when there are others), a displacement per keypoint
	/// with finite positions; then the common part is factored out. Empty when the structures share
	/// no such key. (Defined with the structure-level code.)
	static std::optional<AnatomicalStructureDeformation> create(const AnatomicalStructure& target,
																const AnatomicalStructure& source, bool rigid);

	/// Moves the similarity S common to the parts into the linear part: S is the average of the
	/// pointwise parts' linear parts, or without such parts the fit of the keypoint pairs; every
	/// pointwise part becomes S⁻¹ * part, and keypoint displacements are re-expressed so that every
	/// keypoint ends where it did. With `rigid` the new linear part keeps no scale. Nothing changes
	/// without parts.
	void factorOutCommonLinearPart(bool rigid);
	/// Erases pointwise parts without displacements whose matrix is within `tolerance` of the
	/// identity (Frobenius, strict), and keypoint pairs whose displacement is shorter than
	/// `tolerance`. The linear part stays.
	void clean(double tolerance);
	/// Stores the part that moves the points `before` onto `after` (world, point order) under the
	/// key: a fitted pointwise part (not rigid, tolerance 1e-5) for meshes, point clouds, graphs and
	/// splines; a keypoint pair for one point each. Other kinds and keypoint lists of another
	/// length do nothing. (Defined with the structure-level code.)
	void emplacePointwiseDeformation(std::string key, AnatomyPlugin::ContentType type,
									 const std::vector<Eigen::Vector3d>& before, const std::vector<Eigen::Vector3d>& after);
	/// The pointwise parts of meshes, point clouds, graphs or splines; null for other kinds.
	/// (Defined with the structure-level code.)
	PointwiseMap* pointwiseParts(AnatomyPlugin::ContentType type);
	DeformationKeys getDeformationKeys() const;
	/// No pointwise and no keypoint part: the linear part is all there is.
	bool isLinear() const;
	/// True when every number of every part is finite.
	bool allFinite() const;
	/// The linear part becomes the identity without a centre; the parts stay.
	void setLinearPartIdentity();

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

/// D with S applied after the whole of it: only the linear part changes, to S * D.linearPart().
AnatomicalStructureDeformation operator*(const ScaledIso3& s, const AnatomicalStructureDeformation& d);

/// Re-expresses `in` for a structure moved by S = T * D.linearPart(): with y = S(x), the result maps
/// y wherever `in` maps x, followed by S. Its linear part and every pointwise linear part L become
/// S·L·S⁻¹, displacements are turned by S's linear action, and keypoint pairs (p, d) become
/// (S(p), S(p + d) − S(p)). `in` is read completely before `out` is written, so both may be one
/// object. Always returns true.
bool applyDeformation(const AnatomicalStructureDeformation& in, const ScaledIso3& T,
					  const AnatomicalStructureDeformation& D, AnatomicalStructureDeformation& out);
}
