#pragma once

#include "host/lib/mesh/TriangleTree.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Kestrion
{
/// The generalised winding number of a triangle surface: the signed solid angle it spans from a
/// point, divided by 4π. It is 1 inside and 0 outside a closed, outward-oriented surface, and
/// degrades gracefully on open or inconsistently oriented ones.
///
/// Exact and hierarchical: for a point outside a tree node's box, the node's triangles span the
/// same solid angle as a fan over their boundary edges (together they form a closed surface that
/// the point lies outside of), so a node with a short boundary costs that many triangles
/// instead of all of its own. The tree must outlive this object.
class WindingNumber
{
public:
	explicit WindingNumber(const TriangleTree& tree);

	double at(const Eigen::Vector3d& p) const;
	/// True when every edge is used as often in one direction as in the other: the number is
	/// then an integer everywhere off the surface.
	bool closed() const { return m_closed; }

private:
	struct Cap
	{
		std::int64_t anchor = -1; // vertex of the fan's apex; −1: no cap, descend
		std::int64_t first = 0;
		std::int64_t count = 0;
	};

	const TriangleTree& m_tree;
	std::vector<Cap> m_caps;
	/// Oriented boundary edges (from, to) of all capped nodes, node after node.
	std::vector<std::array<std::int64_t, 2>> m_edges;
	bool m_closed = false;
};
}
