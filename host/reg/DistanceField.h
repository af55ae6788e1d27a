#pragma once

#include "host/reg/DisplacementGrid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Kestrion::Reg
{
/// Exact closest-triangle field of a triangle surface on a regular grid, cut at a distance:
/// every node within `cutoff` of the surface holds the index of its closest triangle (point to
/// triangle, not to vertices); nodes farther away hold −1 (no attraction from there).
///
/// Closest points of arbitrary points are then exact wherever one of the triangles of the eight
/// surrounding nodes is the closest one, which holds on and near the surface: a point lying on
/// the surface is its own closest point, whatever the grid spacing.
class DistanceField
{
public:
	using Triangle = std::array<std::int64_t, 3>;

	/// Computes the field; the work is spread over blocks of nodes, each testing only the
	/// triangles whose box comes within the cutoff of the block.
	DistanceField(const RegularGrid& grid, std::vector<Eigen::Vector3d> vertices, std::vector<Triangle> triangles, double cutoff);

	const RegularGrid& grid() const { return m_grid; }
	/// The closest triangle of a node, −1 beyond the cutoff.
	std::int32_t triangleAt(std::int64_t node) const { return m_nearest[static_cast<std::size_t>(node)]; }
	/// The closest surface point among the closest triangles of the eight nodes around p; empty
	/// outside the grid or when it lies beyond the cutoff.
	std::optional<Eigen::Vector3d> closestPoint(const Eigen::Vector3d& p) const;

	/// The closest point of triangle (a, b, c) to p.
	static Eigen::Vector3d closestPointOnTriangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
												  const Eigen::Vector3d& c);

private:
	Eigen::Vector3d closestOn(std::int32_t triangle, const Eigen::Vector3d& p) const;

	RegularGrid m_grid;
	std::vector<Eigen::Vector3d> m_vertices;
	std::vector<Triangle> m_triangles;
	double m_cutoff;
	std::vector<std::int32_t> m_nearest;
};
}
