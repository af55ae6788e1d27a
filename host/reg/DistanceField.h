#pragma once

#include "host/reg/DisplacementGrid.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Kestrion::Reg
{
/// Exact closest-point field of a triangle surface on a regular grid, cut at a distance: every
/// node within `cutoff` of the surface holds the vector from the node to its closest surface
/// point; nodes farther away hold zero (no attraction). Distances are Euclidean, point to
/// triangle, not to vertices.
class DistanceField
{
public:
	using Triangle = std::array<std::int64_t, 3>;

	/// Computes the field; the work is spread over blocks of nodes, each testing only the
	/// triangles whose box comes within the cutoff of the block.
	static VectorField compute(const RegularGrid& grid, const std::vector<Eigen::Vector3d>& vertices,
							   const std::vector<Triangle>& triangles, double cutoff);

	/// The closest point of triangle (a, b, c) to p.
	static Eigen::Vector3d closestPointOnTriangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
												  const Eigen::Vector3d& c);
};
}
