#pragma once

#include "host/lib/mesh/ClosestPointOnTriangle.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace Kestrion
{
/// A bounding-volume hierarchy over the triangles of a surface, for exact closest-point queries.
///
/// Triangles are given by vertex indices into a vertex list; both are copied. Boxes are split at
/// the median of the triangle centres along the longest axis until a leaf holds at most four
/// triangles. Queries are read-only and may run on many threads at once.
class TriangleTree
{
public:
	using Triangle = std::array<std::int64_t, 3>;

	struct Node
	{
		/// Box of the node's triangles, rounded outwards to single precision.
		Eigen::Vector3f lo, hi;
		/// Leaf: first entry of `order()` and count of triangles. Inner node: index of the first
		/// child (the second follows it) and count 0.
		std::int32_t first = 0;
		std::int32_t count = 0;
		bool isLeaf() const { return count > 0; }
	};

	/// What a closest-point query found; `triangle` is −1 when nothing lies within the bound.
	struct Hit
	{
		std::int64_t triangle = -1;
		Eigen::Vector3d point = Eigen::Vector3d::Zero();
		double squaredDistance = std::numeric_limits<double>::infinity();
		TriangleFeature feature = TriangleFeature::Face;
	};

	/// Every index must lie within `vertices` (not checked here: `Mesh` guarantees it).
	TriangleTree(std::vector<Eigen::Vector3d> vertices, std::vector<Triangle> triangles);

	/// The closest triangle to p whose squared distance is below `maxSquaredDistance`. Among
	/// triangles at the same distance the one of the smallest index wins, so results do not
	/// depend on the tree's layout. `hint`, a triangle likely to be near (a neighbour's result),
	/// only speeds the search up.
	Hit closest(const Eigen::Vector3d& p, double maxSquaredDistance = std::numeric_limits<double>::infinity(),
		std::int64_t hint = -1) const;

	const std::vector<Eigen::Vector3d>& vertices() const { return m_vertices; }
	const std::vector<Triangle>& triangles() const { return m_triangles; }
	/// Node 0 is the root; empty when there are no triangles.
	const std::vector<Node>& nodes() const { return m_nodes; }
	/// Triangle indices in leaf order.
	const std::vector<std::int32_t>& order() const { return m_order; }

	/// Squared distance from p to a node's box; 0 inside.
	static double squaredDistanceToBox(const Node& node, const Eigen::Vector3d& p);

private:
	struct Corners
	{
		Eigen::Vector3d a, b, c;
		/// The triangle's box, for a cheap test before the exact distance.
		Eigen::Vector3d lo, hi;
	};

	void build();
	void considerTriangle(std::int32_t slot, const Eigen::Vector3d& p, Hit& best) const;

	std::vector<Eigen::Vector3d> m_vertices;
	std::vector<Triangle> m_triangles;
	std::vector<Node> m_nodes;
	std::vector<std::int32_t> m_order;
	/// Corners per leaf slot, next to each other for the leaves' loops.
	std::vector<Corners> m_corners;
};
}
