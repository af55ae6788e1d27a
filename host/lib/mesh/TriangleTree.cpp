/*
 * Builds a binary tree of boxes over a triangle list and searches it for the triangle closest to a
 * point. The constructor does all the building; queries then only read. Building permutes m_order
 * so that the triangles of a node sit in one contiguous range, and m_corners repeats their
 * coordinates in that order, so a leaf slot indexes both. A query uses the best squared distance
 * so far as its bound and skips a box only when it is strictly farther, which keeps equally
 * distant triangles in play for the tie-break.
 */
#include "host/lib/mesh/TriangleTree.h"

#include <algorithm>
#include <cmath>

namespace Kestrion
{
namespace
{
constexpr std::int32_t treeLeafSize = 4;

// The cast rounds to nearest and may land above v: 0.1 becomes about 0.1000000015, so the result
// steps down one float. A box that cut into its triangles would overstate distances and make a
// search skip the closest one.
float roundedDown(double v)
{
	float f = static_cast<float>(v);
	if (static_cast<double>(f) > v)
		f = std::nextafter(f, -std::numeric_limits<float>::infinity());
	return f;
}

float roundedUp(double v)
{
	float f = static_cast<float>(v);
	if (static_cast<double>(f) < v)
		f = std::nextafter(f, std::numeric_limits<float>::infinity());
	return f;
}
}

TriangleTree::TriangleTree(std::vector<Eigen::Vector3d> vertices, std::vector<Triangle> triangles)
	: m_vertices(std::move(vertices))
	, m_triangles(std::move(triangles))
{
	build();
}

double TriangleTree::squaredDistanceToBox(const Node& node, const Eigen::Vector3d& p)
{
	double sum = 0.0;
	for (int d = 0; d < 3; ++d)
	{
		// At most one of the two is positive, since lo <= hi. For a box from 2 to 5 and p at 1,
		// below is 1 and above is -4, so the gap is 1; at 3 both are negative and it is 0.
		const double below = static_cast<double>(node.lo[d]) - p[d];
		const double above = p[d] - static_cast<double>(node.hi[d]);
		const double gap = std::max(0.0, std::max(below, above));
		sum += gap * gap;
	}
	return sum;
}

void TriangleTree::build()
{
	const std::size_t n = m_triangles.size();
	if (n == 0)
		return;
	std::vector<Eigen::Vector3d> centres(n), lows(n), highs(n);
	for (std::size_t t = 0; t < n; ++t)
	{
		const Eigen::Vector3d& a = m_vertices[static_cast<std::size_t>(m_triangles[t][0])];
		const Eigen::Vector3d& b = m_vertices[static_cast<std::size_t>(m_triangles[t][1])];
		const Eigen::Vector3d& c = m_vertices[static_cast<std::size_t>(m_triangles[t][2])];
		lows[t] = a.cwiseMin(b).cwiseMin(c);
		highs[t] = a.cwiseMax(b).cwiseMax(c);
		centres[t] = (a + b + c) / 3.0;
	}
	m_order.resize(n);
	for (std::size_t t = 0; t < n; ++t)
		m_order[t] = static_cast<std::int32_t>(t);
	m_nodes.reserve(2 * (n / treeLeafSize + 1));
	m_nodes.emplace_back();

	struct Pending
	{
		std::int32_t node, begin, end;
	};
	std::vector<Pending> pending{{0, 0, static_cast<std::int32_t>(n)}};
	while (!pending.empty())
	{
		const Pending job = pending.back();
		pending.pop_back();
		Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
		// The box starts inside out, so the first triangle sets both ends.
		Eigen::Vector3d hi = -lo;
		Eigen::Vector3d centreLo = lo, centreHi = hi;
		for (std::int32_t i = job.begin; i < job.end; ++i)
		{
			const auto t = static_cast<std::size_t>(m_order[static_cast<std::size_t>(i)]);
			lo = lo.cwiseMin(lows[t]);
			hi = hi.cwiseMax(highs[t]);
			centreLo = centreLo.cwiseMin(centres[t]);
			centreHi = centreHi.cwiseMax(centres[t]);
		}
		Node& node = m_nodes[static_cast<std::size_t>(job.node)];
		for (int d = 0; d < 3; ++d)
		{
			node.lo[d] = roundedDown(lo[d]);
			node.hi[d] = roundedUp(hi[d]);
		}
		const std::int32_t count = job.end - job.begin;
		int axis = 0;
		(centreHi - centreLo).maxCoeff(&axis);
		// Centres that all coincide cannot be split by position, so such a range stays one leaf
		// even with more than four triangles.
		if (count <= treeLeafSize || !(centreHi[axis] > centreLo[axis]))
		{
			node.first = job.begin;
			node.count = count;
			continue;
		}
		const std::int32_t middle = job.begin + count / 2;
		// This only partitions around the median; the order within each half is unspecified. Five
		// triangles split into 2 and 3, so no half is empty and a count of 0 can mark inner nodes.
		std::nth_element(m_order.begin() + job.begin, m_order.begin() + middle, m_order.begin() + job.end,
			[&](std::int32_t x, std::int32_t y) { return centres[static_cast<std::size_t>(x)][axis] < centres[static_cast<std::size_t>(y)][axis]; });
		const auto firstChild = static_cast<std::int32_t>(m_nodes.size());
		// The node is filled in before the two appends, because they may reallocate m_nodes and
		// leave the reference dangling: 10 triangles reserve 6 nodes but make 7.
		node.first = firstChild;
		node.count = 0;
		m_nodes.emplace_back();
		m_nodes.emplace_back();
		pending.push_back({firstChild + 1, middle, job.end});
		pending.push_back({firstChild, job.begin, middle});
	}

	m_corners.resize(n);
	for (std::size_t slot = 0; slot < n; ++slot)
	{
		const Triangle& t = m_triangles[static_cast<std::size_t>(m_order[slot])];
		const Eigen::Vector3d& a = m_vertices[static_cast<std::size_t>(t[0])];
		const Eigen::Vector3d& b = m_vertices[static_cast<std::size_t>(t[1])];
		const Eigen::Vector3d& c = m_vertices[static_cast<std::size_t>(t[2])];
		m_corners[slot] = {a, b, c, a.cwiseMin(b).cwiseMin(c), a.cwiseMax(b).cwiseMax(c)};
	}
}

void TriangleTree::considerTriangle(std::int32_t slot, const Eigen::Vector3d& p, Hit& best) const
{
	const Corners& c = m_corners[static_cast<std::size_t>(slot)];
	const double gap = (c.lo - p).cwiseMax(p - c.hi).cwiseMax(0.0).squaredNorm();
	if (gap > best.squaredDistance)
		return;
	TriangleFeature feature;
	const Eigen::Vector3d q = closestPointOnTriangle(p, c.a, c.b, c.c, &feature);
	const double d = (q - p).squaredNorm();
	const std::int64_t triangle = m_order[static_cast<std::size_t>(slot)];
	// An equal distance wins only against a triangle already found, so one exactly at the caller's
	// limit is not a hit.
	if (d < best.squaredDistance || (d == best.squaredDistance && best.triangle >= 0 && triangle < best.triangle))
		best = {triangle, q, d, feature};
}

TriangleTree::Hit TriangleTree::closest(const Eigen::Vector3d& p, double maxSquaredDistance, std::int64_t hint) const
{
	Hit best;
	best.squaredDistance = maxSquaredDistance;
	if (m_nodes.empty())
		return best;
	// The hint is a triangle index, not a leaf slot, so its corners come from m_vertices. An index
	// out of range is ignored.
	if (hint >= 0 && hint < static_cast<std::int64_t>(m_triangles.size()))
	{
		const Triangle& t = m_triangles[static_cast<std::size_t>(hint)];
		TriangleFeature feature;
		const Eigen::Vector3d q = closestPointOnTriangle(p, m_vertices[static_cast<std::size_t>(t[0])],
			m_vertices[static_cast<std::size_t>(t[1])], m_vertices[static_cast<std::size_t>(t[2])], &feature);
		const double d = (q - p).squaredNorm();
		if (d < best.squaredDistance)
			best = {hint, q, d, feature};
	}

	struct Entry
	{
		std::int32_t node;
		double squaredDistance;
	};
	// Each level leaves at most one sibling waiting, and halving a 32-bit count down to four takes
	// fewer than 32 levels, so 96 entries suffice.
	Entry stack[96];
	int size = 0;
	stack[size++] = {0, squaredDistanceToBox(m_nodes[0], p)};
	while (size > 0)
	{
		const Entry entry = stack[--size];
		// The bound may have shrunk since this entry was pushed.
		if (entry.squaredDistance > best.squaredDistance)
			continue;
		const Node& node = m_nodes[static_cast<std::size_t>(entry.node)];
		if (node.isLeaf())
		{
			for (std::int32_t slot = node.first; slot < node.first + node.count; ++slot)
				considerTriangle(slot, p, best);
			continue;
		}
		const std::int32_t left = node.first, right = node.first + 1;
		const double dl = squaredDistanceToBox(m_nodes[static_cast<std::size_t>(left)], p);
		const double dr = squaredDistanceToBox(m_nodes[static_cast<std::size_t>(right)], p);
		// The nearer child goes on top, so it is searched first and tightens the bound.
		const Entry nearer = dl <= dr ? Entry{left, dl} : Entry{right, dr};
		const Entry farther = dl <= dr ? Entry{right, dr} : Entry{left, dl};
		if (farther.squaredDistance <= best.squaredDistance)
			stack[size++] = farther;
		if (nearer.squaredDistance <= best.squaredDistance)
			stack[size++] = nearer;
	}
	return best;
}
}
