/*
 * Adds up the solid angles of a triangle surface as seen from a point, replacing whole tree nodes
 * by cheaper fans where possible. The constructor sweeps from the leaves to the root, cancelling
 * edges that triangles use in opposite directions, and stores what remains as a cap when that is
 * short. at() then walks down from the root and goes no deeper at a capped node whose box the
 * point lies outside of. m_caps runs parallel to the tree's nodes.
 */
#include "host/lib/mesh/WindingNumber.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace Kestrion
{
namespace
{
/// An undirected edge (low, high vertex) with its net use: +1 per use from low to high, −1 per
/// use from high to low. Lists are sorted by edge and hold no zero nets.
struct NetEdge
{
	std::int64_t low, high;
	std::int64_t net;
	bool operator<(const NetEdge& o) const { return low < o.low || (low == o.low && high < o.high); }
};
using NetEdges = std::vector<NetEdge>;

// One pass over two sorted lists keeps the result sorted for the next merge up. An edge with +1 on
// one side and -1 on the other sums to 0 and disappears; +1 and +1 stay as one entry of net 2.
NetEdges mergeNetEdges(const NetEdges& x, const NetEdges& y)
{
	NetEdges out;
	out.reserve(x.size() + y.size());
	std::size_t i = 0, j = 0;
	while (i < x.size() || j < y.size())
	{
		if (j == y.size() || (i < x.size() && x[i] < y[j]))
			out.push_back(x[i++]);
		else if (i == x.size() || y[j] < x[i])
			out.push_back(y[j++]);
		else
		{
			NetEdge sum = x[i++];
			sum.net += y[j++].net;
			if (sum.net != 0)
				out.push_back(sum);
		}
	}
	return out;
}

std::int64_t edgeUses(const NetEdges& edges)
{
	std::int64_t uses = 0;
	for (const NetEdge& e : edges)
		uses += std::abs(e.net);
	return uses;
}
}

WindingNumber::WindingNumber(const TriangleTree& tree)
	: m_tree(tree)
{
	const auto& nodes = tree.nodes();
	const auto& triangles = tree.triangles();
	m_caps.resize(nodes.size());
	std::vector<NetEdges> boundary(nodes.size());
	std::vector<std::int64_t> size(nodes.size(), 0);
	std::vector<std::int64_t> anchor(nodes.size(), -1);
	// Children have larger indices than their parents: a reverse sweep sees them first.
	for (std::size_t k = nodes.size(); k-- > 0;)
	{
		const TriangleTree::Node& node = nodes[k];
		if (node.isLeaf())
		{
			NetEdges edges;
			for (std::int32_t slot = node.first; slot < node.first + node.count; ++slot)
			{
				const auto& t = triangles[static_cast<std::size_t>(tree.order()[static_cast<std::size_t>(slot)])];
				for (int e = 0; e < 3; ++e)
				{
					const std::int64_t from = t[static_cast<std::size_t>(e)], to = t[static_cast<std::size_t>((e + 1) % 3)];
					// Triangle (5, 2, 7) gives (2, 5) with -1, (2, 7) with +1 and (5, 7) with -1.
					edges.push_back(from < to ? NetEdge{from, to, 1} : NetEdge{to, from, -1});
				}
			}
			std::sort(edges.begin(), edges.end());
			NetEdges combined;
			for (const NetEdge& e : edges)
				if (!combined.empty() && !(combined.back() < e))
					combined.back().net += e.net;
				else
					combined.push_back(e);
			combined.erase(std::remove_if(combined.begin(), combined.end(), [](const NetEdge& e) { return e.net == 0; }), combined.end());
			boundary[k] = std::move(combined);
			size[k] = node.count;
			// The apex has to lie in the node's box, so that the fan stays inside it too; any
			// vertex of the node's triangles does.
			anchor[k] = triangles[static_cast<std::size_t>(tree.order()[static_cast<std::size_t>(node.first)])][0];
		}
		else
		{
			const auto left = static_cast<std::size_t>(node.first), right = left + 1;
			boundary[k] = mergeNetEdges(boundary[left], boundary[right]);
			size[k] = size[left] + size[right];
			anchor[k] = anchor[left];
			NetEdges().swap(boundary[left]);
			NetEdges().swap(boundary[right]);
		}
		// A cap pays off only when it is shorter than the triangles it stands for.
		const std::int64_t uses = edgeUses(boundary[k]);
		if (k == 0)
			m_closed = uses == 0;
		// A flat grid of 8 by 8 squares has 128 triangles but 32 boundary edges, so it gets a cap.
		// A closed part has no boundary and gets an empty cap that adds no angle.
		if (uses < size[k])
		{
			Cap& cap = m_caps[k];
			cap.anchor = anchor[k];
			cap.first = static_cast<std::int64_t>(m_edges.size());
			cap.count = uses;
			for (const NetEdge& e : boundary[k])
				for (std::int64_t u = 0; u < std::abs(e.net); ++u)
					m_edges.push_back(e.net > 0 ? std::array<std::int64_t, 2>{e.low, e.high} : std::array<std::int64_t, 2>{e.high, e.low});
		}
	}
}

double WindingNumber::at(const Eigen::Vector3d& p) const
{
	const auto& nodes = m_tree.nodes();
	if (nodes.empty())
		return 0.0;
	const auto& vertices = m_tree.vertices();
	const auto vertex = [&](std::int64_t i) -> const Eigen::Vector3d& { return vertices[static_cast<std::size_t>(i)]; };
	double angle = 0.0;
	std::int32_t stack[96];
	int size = 0;
	stack[size++] = 0;
	while (size > 0)
	{
		const auto k = static_cast<std::size_t>(stack[--size]);
		const TriangleTree::Node& node = nodes[k];
		const Cap& cap = m_caps[k];
		// On or inside the box the fan and the triangles may differ by a full 4π, so only a
		// strictly positive distance allows the cap.
		if (cap.anchor >= 0 && TriangleTree::squaredDistanceToBox(node, p) > 0.0)
		{
			const Eigen::Vector3d& o = vertex(cap.anchor);
			for (std::int64_t e = cap.first; e < cap.first + cap.count; ++e)
			{
				const auto& edge = m_edges[static_cast<std::size_t>(e)];
				angle += triangleSolidAngle(p, o, vertex(edge[0]), vertex(edge[1]));
			}
			continue;
		}
		if (node.isLeaf())
		{
			for (std::int32_t slot = node.first; slot < node.first + node.count; ++slot)
			{
				const auto& t = m_tree.triangles()[static_cast<std::size_t>(m_tree.order()[static_cast<std::size_t>(slot)])];
				angle += triangleSolidAngle(p, vertex(t[0]), vertex(t[1]), vertex(t[2]));
			}
			continue;
		}
		stack[size++] = node.first;
		stack[size++] = node.first + 1;
	}
	// A closed outward surface around p spans 4π and gives 1; a lone triangle covering one octant
	// gives (π/2) / 4π = 1/8 in size.
	return angle / (4.0 * M_PI);
}
}
