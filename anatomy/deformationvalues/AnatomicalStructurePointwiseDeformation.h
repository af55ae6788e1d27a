#pragma once

#include "anatomy/similarity/ScaledIso3.h"

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace Kestrion
{
class Graph;
class Mesh;
class PointCloud;
class Spline;

/// Deformation of one object (mesh, point cloud, graph or spline): point i at world position xᵢ
/// moves to linearPart(xᵢ + dᵢ), dᵢ being entry i of the nonlinear part when present (one
/// displacement per point, in the object's point order, world coordinates).
class AnatomicalStructurePointwiseDeformation
{
public:
	/// The identity without a centre and no displacements.
	AnatomicalStructurePointwiseDeformation();
	/// Takes the displacement list over.
	explicit AnatomicalStructurePointwiseDeformation(const ScaledIso3& linearPart,
													 std::optional<std::vector<Eigen::Vector3d>> nonlinearPart = std::nullopt);
	/// The identity centred at `center` (a centre, not a translation: no point moves).
	explicit AnatomicalStructurePointwiseDeformation(const Eigen::Vector3d& center);
	/// Fits the deformation that maps the source points onto the target points (one per column,
	/// paired by column; target first): L is the least-squares similarity (scale 1 when `rigid`),
	/// and dᵢ = L⁻¹(yᵢ) − xᵢ are kept only when the largest |dᵢ| exceeds `tolerance`, so that
	/// L(xᵢ + dᵢ) = yᵢ. Different or zero counts give the identity.
	AnatomicalStructurePointwiseDeformation(const Eigen::Matrix3Xd& target, const Eigen::Matrix3Xd& source, bool rigid,
											double tolerance);
	/// The same over the world points of two objects of one kind (tolerance 1e-5).
	AnatomicalStructurePointwiseDeformation(const Mesh& target, const Mesh& source, bool rigid);
	AnatomicalStructurePointwiseDeformation(const PointCloud& target, const PointCloud& source, bool rigid);
	AnatomicalStructurePointwiseDeformation(const Graph& target, const Graph& source, bool rigid);
	AnatomicalStructurePointwiseDeformation(const Spline& target, const Spline& source, bool rigid);

	AnatomicalStructurePointwiseDeformation(const AnatomicalStructurePointwiseDeformation&) = default;
	AnatomicalStructurePointwiseDeformation& operator=(const AnatomicalStructurePointwiseDeformation&) = default;
	/// The source keeps a present but empty nonlinear part when it had one.
	AnatomicalStructurePointwiseDeformation(AnatomicalStructurePointwiseDeformation&& other) noexcept;
	AnatomicalStructurePointwiseDeformation& operator=(AnatomicalStructurePointwiseDeformation&& other) noexcept;
	~AnatomicalStructurePointwiseDeformation() = default;

	ScaledIso3& linearPart() { return m_linearPart; }
	const ScaledIso3& linearPart() const { return m_linearPart; }
	std::optional<std::vector<Eigen::Vector3d>>& nonlinearPart() { return m_nonlinearPart; }
	const std::optional<std::vector<Eigen::Vector3d>>& nonlinearPart() const { return m_nonlinearPart; }

private:
	ScaledIso3 m_linearPart;
	std::optional<std::vector<Eigen::Vector3d>> m_nonlinearPart;
};

/// P with S applied after it: its linear part becomes S * P.linearPart(), displacements unchanged.
AnatomicalStructurePointwiseDeformation operator*(const ScaledIso3& s, const AnatomicalStructurePointwiseDeformation& p);

/// The matrix to world of an object moved by S. The scale stays out of the matrix (the object's
/// points carry it): with a centre the block becomes R·B and the origin moves as a point by S;
/// without one the translation is added.
Eigen::Matrix4d applyDeformation(const ScaledIso3& s, const Eigen::Matrix4d& matrixToWorld);

/// Object applications: the destination becomes the source with world point i moved to
/// T(xᵢ + dᵢ), T being P's linear part (after `outer` for the mesh form). Meshes, point clouds and
/// graphs get the matrix of `applyDeformation(T, source matrix)` and their points in that frame;
/// meshes get fresh normals. Source and destination may be one object.
/// False, with the destination untouched, when the point counts differ; also (with an error)
/// when P holds a displacement list of another length or non-finite values, T is not finite,
/// the source matrix is singular or a moved point would not be finite; and (with an error) when a
/// receiver of the destination's change or placement signal deletes it before the move is done.
bool applyDeformation(const Mesh& source, const ScaledIso3& outer, const AnatomicalStructurePointwiseDeformation& p,
					  Mesh& destination);
bool applyDeformation(const Mesh& source, const AnatomicalStructurePointwiseDeformation& p, Mesh& destination);
bool applyDeformation(const PointCloud& source, const AnatomicalStructurePointwiseDeformation& p, PointCloud& destination);
bool applyDeformation(const Graph& source, const AnatomicalStructurePointwiseDeformation& p, Graph& destination);
bool applyDeformation(const Spline& source, const AnatomicalStructurePointwiseDeformation& p, Spline& destination);
}
