#pragma once

#include "host/lib/mesh/TriangleTree.h"
#include "host/reg/DisplacementGrid.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Kestrion
{
class MeshSignedDistance;
}

namespace Kestrion::Reg
{
/// Exact closest-triangle field of a triangle surface on a regular grid, cut at a distance:
/// every node within `cutoff` of the surface holds the index of its closest triangle (point to
/// triangle, not to vertices; the smallest index among equally close ones); nodes farther away
/// hold −1 (no attraction from there). A node is looked up in the surface's closest-triangle
/// tree the first time it is asked for and kept: a registration reads only the nodes around its
/// vertices, a small part of the grid.
///
/// The triangles of the eight nodes around a point bound its distance to the surface; the
/// surface's tree, searched within that bound, then gives its exact closest point: a point lying
/// on the surface is its own closest point, whatever the grid spacing. Lookups may run on many
/// threads at once.
class DistanceField
{
public:
	using Triangle = TriangleTree::Triangle;

	DistanceField(const RegularGrid& grid, std::vector<Eigen::Vector3d> vertices, std::vector<Triangle> triangles, double cutoff);
	~DistanceField();

	const RegularGrid& grid() const { return m_grid; }
	/// The closest triangle of a node, −1 beyond the cutoff.
	std::int32_t triangleAt(std::int64_t node) const;
	/// The closest surface point to p, no farther than the closest triangles of the eight nodes
	/// around it; empty outside the grid or when all eight lie beyond the cutoff.
	std::optional<Eigen::Vector3d> closestPoint(const Eigen::Vector3d& p) const;

private:
	Eigen::Vector3d closestOn(std::int32_t triangle, const Eigen::Vector3d& p) const;

	RegularGrid m_grid;
	std::unique_ptr<MeshSignedDistance> m_surface;
	double m_cutoff;
	/// Closest triangle per node, `notLookedUp` until the first lookup. Two threads looking up
	/// one node at once find and store the same value.
	std::unique_ptr<std::atomic<std::int32_t>[]> m_nearest;
	static constexpr std::int32_t notLookedUp = -2;
};
}
