/*
 * Finds the closest surface point in two stages: the cached nearest triangles of the eight grid
 * nodes around the query give an upper bound, then a tree search within that bound settles the
 * answer. The constructor only marks the nodes; the const queries fill them on demand through
 * atomics, so the cache changes behind a const interface. Distances are compared squared, cutoff
 * included.
 */
#include "host/reg/DistanceField.h"

#include "host/lib/mesh/ClosestPointOnTriangle.h"
#include "host/lib/mesh/MeshSignedDistance.h"

#include <algorithm>

namespace Kestrion::Reg
{
Eigen::Vector3d DistanceField::closestOn(std::int32_t triangle, const Eigen::Vector3d& p) const
{
	const TriangleTree& tree = m_surface->tree();
	const Triangle& t = tree.triangles()[static_cast<std::size_t>(triangle)];
	return closestPointOnTriangle(p, tree.vertices()[static_cast<std::size_t>(t[0])], tree.vertices()[static_cast<std::size_t>(t[1])],
		tree.vertices()[static_cast<std::size_t>(t[2])]);
}

std::optional<Eigen::Vector3d> DistanceField::closestPoint(const Eigen::Vector3d& p) const
{
	std::int64_t nodes[8];
	double weights[8];
	if (!trilinearCell(m_grid, p, nodes, weights))
		return std::nullopt;
	// Starting at the squared cutoff drops a triangle near its node but too far from p: with a
	// cutoff of 2, a squared distance of 5 fails against 4.
	double best = m_cutoff * m_cutoff;
	std::int32_t bestTriangle = -1;
	std::optional<Eigen::Vector3d> closest;
	for (int c = 0; c < 8; ++c)
	{
		const std::int32_t t = triangleAt(nodes[c]);
		if (t < 0)
			continue;
		const Eigen::Vector3d q = closestOn(t, p);
		const double d = (q - p).squaredNorm();
		if (d <= best)
		{
			best = d;
			bestTriangle = t;
			closest = q;
		}
	}
	if (!closest || best == 0.0)
		return closest;
	// The nodes' triangles only bound the distance: where triangles are small against the grid, a
	// closer one (for a point on the surface, its own) may lie between the nodes. Within that bound
	// the search is short.
	const TriangleTree::Hit hit = m_surface->tree().closest(p, best, bestTriangle);
	// Without a hit, the best candidate from the nodes stands.
	if (hit.triangle >= 0)
		closest = hit.point;
	return closest;
}

DistanceField::DistanceField(const RegularGrid& grid, std::vector<Eigen::Vector3d> vertices, std::vector<Triangle> triangles, double cutoff)
	: m_grid(grid)
	, m_surface(std::make_unique<MeshSignedDistance>(std::move(vertices), std::move(triangles), false))
	, m_cutoff(cutoff)
	, m_nearest(new std::atomic<std::int32_t>[static_cast<std::size_t>(std::max<std::int64_t>(grid.size(), 0))])
{
	// A surface that could not be indexed attracts from nowhere.
	const std::int32_t initial = m_surface->error().empty() ? notLookedUp : -1;
	for (std::int64_t node = 0; node < grid.size(); ++node)
		m_nearest[static_cast<std::size_t>(node)].store(initial, std::memory_order_relaxed);
}

std::int32_t DistanceField::triangleAt(std::int64_t node) const
{
	std::atomic<std::int32_t>& slot = m_nearest[static_cast<std::size_t>(node)];
	std::int32_t triangle = slot.load(std::memory_order_relaxed);
	if (triangle != notLookedUp)
		return triangle;
	// Undoes the x-fastest index: with dims (4, 3, 2), node 17 lies in row 4, which gives i = 1, j
	// = 1, k = 1.
	const std::int64_t row = node / m_grid.dims.x();
	const Eigen::Vector3d p = m_grid.node(static_cast<int>(node % m_grid.dims.x()), static_cast<int>(row % m_grid.dims.y()),
		static_cast<int>(row / m_grid.dims.y()));
	const TriangleTree::Hit hit = m_surface->tree().closest(p, m_cutoff * m_cutoff);
	triangle = hit.triangle >= 0 ? static_cast<std::int32_t>(hit.triangle) : -1;
	// Relaxed order is enough, since the slot publishes no data besides the index itself.
	slot.store(triangle, std::memory_order_relaxed);
	return triangle;
}

// Defined here because the unique_ptr needs the complete MeshSignedDistance to delete it.
DistanceField::~DistanceField() = default;
}
