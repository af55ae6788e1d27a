#pragma once

#include "host/lib/mesh/TriangleTree.h"
#include "host/lib/mesh/WindingNumber.h"

#include <Eigen/Core>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class Mesh;
class Progress;

/// Exact distances from points to a triangle surface, and the inside test that signs them.
///
/// The inside test, the one every distance volume and voxelisation of the host uses:
/// - on a surface that bounds a solid (closed, every edge used once in each direction, every
///   vertex a single fan, no face flat to a line or a point, connected parts whose boxes do not
///   meet, each with empty space in front of its faces and solid behind them), by the
///   angle-weighted pseudo-normal of the nearest feature;
/// - on any other surface (open, non-manifold, inconsistently oriented, with a flat face, inside
///   out, nested or touching parts), by the generalised winding number: inside where its
///   magnitude exceeds ½.
class MeshSignedDistance
{
public:
	enum class SignMethod
	{
		None,
		PseudoNormals,
		WindingNumber
	};

	/// The mesh's vertices in world coordinates. A placement with a reflection reverses the
	/// faces, so inside stays inside. `withSign` false skips the inside test's preparation.
	explicit MeshSignedDistance(const Mesh& mesh, bool withSign = true);
	/// Triangles over vertices already in the frame of the queries.
	MeshSignedDistance(std::vector<Eigen::Vector3d> vertices, std::vector<TriangleTree::Triangle> triangles, bool withSign = true);
	~MeshSignedDistance();
	MeshSignedDistance(const MeshSignedDistance&) = delete;
	MeshSignedDistance& operator=(const MeshSignedDistance&) = delete;

	/// Empty when the surface can be measured; otherwise why not (no triangles, a vertex that is
	/// not finite, more triangles than 32-bit indices hold).
	const std::string& error() const { return m_error; }
	SignMethod signMethod() const { return m_signMethod; }
	const TriangleTree& tree() const { return *m_tree; }

	/// Whether p lies inside; needs the inside test (`withSign`).
	bool inside(const Eigen::Vector3d& p) const;

	/// A grid to sample: voxel (i, j, k) lies at pixelToWorld · (i, j, k, 1); x runs fastest.
	struct Grid
	{
		Eigen::Vector3i dimensions = Eigen::Vector3i::Zero();
		Eigen::Matrix4d pixelToWorld = Eigen::Matrix4d::Identity();
	};
	/// What to sample; null outputs are skipped. Each holds one value per voxel.
	struct Outputs
	{
		/// The distance, negative inside when `signedDistance`.
		float* distances = nullptr;
		/// The nearest triangle; −1 where the surface is `band` or farther away.
		std::int32_t* triangles = nullptr;
		/// 1 inside, 0 outside.
		std::uint8_t* inside = nullptr;
		bool signedDistance = true;
		/// Distances at or beyond it are written as ±band and not searched exactly.
		double band = std::numeric_limits<double>::infinity();
	};
	/// Samples every voxel, slice after slice, in parallel over rows, reporting one step per
	/// slice to `progress` (may be null). False when cancelled (outputs partly written) or when
	/// the inside is asked of an object built without the inside test.
	bool sample(const Grid& grid, const Outputs& outputs, Progress* progress, const std::string& description) const;

private:
	void prepareSign();
	/// The inside test of p, with its nearest feature `hit` where the sign method reads it.
	bool insideNear(const Eigen::Vector3d& p, const TriangleTree::Hit& hit) const;
	bool insideByNormal(const Eigen::Vector3d& p, const TriangleTree::Hit& hit) const;
	bool insideByWinding(const Eigen::Vector3d& p) const;

	std::unique_ptr<TriangleTree> m_tree;
	std::unique_ptr<WindingNumber> m_winding;
	std::string m_error;
	SignMethod m_signMethod = SignMethod::None;
	/// The winding number is an integer off the surface (every edge cancels), so it cannot
	/// change between two points unless the segment between them meets the surface.
	bool m_closedChain = false;
	std::vector<Eigen::Vector3d> m_faceNormals;
	std::vector<Eigen::Vector3d> m_vertexNormals;
	/// Per triangle, the pseudo-normals of its edges AB, BC, CA.
	std::vector<std::array<Eigen::Vector3d, 3>> m_edgeNormals;
};
}
