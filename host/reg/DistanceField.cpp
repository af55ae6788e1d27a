#include "host/reg/DistanceField.h"

#include <algorithm>
#include <cmath>

namespace Kestrion::Reg
{
namespace
{
constexpr int blockSize = 8;

struct Box
{
	Eigen::Vector3d lo;
	Eigen::Vector3d hi;
	double squaredDistance(const Eigen::Vector3d& p) const
	{
		return (lo - p).cwiseMax(p - hi).cwiseMax(0.0).squaredNorm();
	}
};
}

Eigen::Vector3d DistanceField::closestPointOnTriangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
													  const Eigen::Vector3d& c)
{
	// Voronoi regions of the vertices, then of the edges, then the face.
	const Eigen::Vector3d ab = b - a, ac = c - a, ap = p - a;
	const double d1 = ab.dot(ap), d2 = ac.dot(ap);
	if (d1 <= 0.0 && d2 <= 0.0)
		return a;
	const Eigen::Vector3d bp = p - b;
	const double d3 = ab.dot(bp), d4 = ac.dot(bp);
	if (d3 >= 0.0 && d4 <= d3)
		return b;
	const double vc = d1 * d4 - d3 * d2;
	if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
		return a + (d1 / (d1 - d3)) * ab;
	const Eigen::Vector3d cp = p - c;
	const double d5 = ab.dot(cp), d6 = ac.dot(cp);
	if (d6 >= 0.0 && d5 <= d6)
		return c;
	const double vb = d5 * d2 - d1 * d6;
	if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
		return a + (d2 / (d2 - d6)) * ac;
	const double va = d3 * d6 - d5 * d4;
	if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
		return b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b);
	const double sum = va + vb + vc;
	if (!(std::abs(sum) > 0.0))
		return a; // degenerate triangle: its vertex regions already covered the rest
	return a + ab * (vb / sum) + ac * (vc / sum);
}

Eigen::Vector3d DistanceField::closestOn(std::int32_t triangle, const Eigen::Vector3d& p) const
{
	const Triangle& t = m_triangles[static_cast<std::size_t>(triangle)];
	return closestPointOnTriangle(p, m_vertices[static_cast<std::size_t>(t[0])], m_vertices[static_cast<std::size_t>(t[1])],
								  m_vertices[static_cast<std::size_t>(t[2])]);
}

std::optional<Eigen::Vector3d> DistanceField::closestPoint(const Eigen::Vector3d& p) const
{
	std::int64_t nodes[8];
	double weights[8];
	if (!trilinearCell(m_grid, p, nodes, weights))
		return std::nullopt;
	double best = m_cutoff * m_cutoff;
	std::optional<Eigen::Vector3d> closest;
	for (int c = 0; c < 8; ++c)
	{
		const std::int32_t t = m_nearest[static_cast<std::size_t>(nodes[c])];
		if (t < 0)
			continue;
		const Eigen::Vector3d q = closestOn(t, p);
		const double d = (q - p).squaredNorm();
		if (d <= best)
		{
			best = d;
			closest = q;
		}
	}
	return closest;
}

DistanceField::DistanceField(const RegularGrid& grid, std::vector<Eigen::Vector3d> vertices, std::vector<Triangle> triangles, double cutoff)
	: m_grid(grid)
	, m_vertices(std::move(vertices))
	, m_triangles(std::move(triangles))
	, m_cutoff(cutoff)
	, m_nearest(static_cast<std::size_t>(grid.size()), -1)
{
	const Eigen::Vector3i blocks = (grid.dims.array() + blockSize - 1) / blockSize;
	const std::int64_t blockCount = std::int64_t(blocks.x()) * blocks.y() * blocks.z();
	if (blockCount == 0 || m_triangles.empty())
		return;

	std::vector<Box> boxes(m_triangles.size());
	std::vector<std::vector<std::int32_t>> lists(static_cast<std::size_t>(blockCount));
	for (std::size_t t = 0; t < m_triangles.size(); ++t)
	{
		const Eigen::Vector3d& a = m_vertices[static_cast<std::size_t>(m_triangles[t][0])];
		const Eigen::Vector3d& b = m_vertices[static_cast<std::size_t>(m_triangles[t][1])];
		const Eigen::Vector3d& c = m_vertices[static_cast<std::size_t>(m_triangles[t][2])];
		boxes[t] = {a.cwiseMin(b).cwiseMin(c), a.cwiseMax(b).cwiseMax(c)};
		Eigen::Vector3i first, last;
		bool outside = false;
		for (int d = 0; d < 3; ++d)
		{
			const double lo = std::floor((boxes[t].lo[d] - cutoff - grid.origin[d]) / grid.spacing);
			const double hi = std::ceil((boxes[t].hi[d] + cutoff - grid.origin[d]) / grid.spacing);
			if (hi < 0.0 || lo > grid.dims[d] - 1)
				outside = true;
			first[d] = static_cast<int>(std::max(0.0, lo)) / blockSize;
			last[d] = static_cast<int>(std::min<double>(grid.dims[d] - 1, std::max(0.0, hi))) / blockSize;
		}
		if (outside)
			continue;
		for (int z = first.z(); z <= last.z(); ++z)
			for (int y = first.y(); y <= last.y(); ++y)
				for (int x = first.x(); x <= last.x(); ++x)
					lists[static_cast<std::size_t>((std::int64_t(z) * blocks.y() + y) * blocks.x() + x)].push_back(
						static_cast<std::int32_t>(t));
	}

	const double cutoffSquared = cutoff * cutoff;
#pragma omp parallel for schedule(dynamic, 4) if (blockCount > 8)
	for (std::int64_t blockIndex = 0; blockIndex < blockCount; ++blockIndex)
	{
		const auto& list = lists[static_cast<std::size_t>(blockIndex)];
		if (list.empty())
			continue;
		const int bx = static_cast<int>(blockIndex % blocks.x());
		const int by = static_cast<int>((blockIndex / blocks.x()) % blocks.y());
		const int bz = static_cast<int>(blockIndex / (std::int64_t(blocks.x()) * blocks.y()));
		for (int k = bz * blockSize; k < std::min(grid.dims.z(), (bz + 1) * blockSize); ++k)
			for (int j = by * blockSize; j < std::min(grid.dims.y(), (by + 1) * blockSize); ++j)
				for (int i = bx * blockSize; i < std::min(grid.dims.x(), (bx + 1) * blockSize); ++i)
				{
					const Eigen::Vector3d p = grid.node(i, j, k);
					double best = cutoffSquared;
					std::int32_t nearest = -1;
					for (const std::int32_t t : list)
					{
						if (boxes[static_cast<std::size_t>(t)].squaredDistance(p) >= best)
							continue;
						const double d = (closestOn(t, p) - p).squaredNorm();
						if (d < best)
						{
							best = d;
							nearest = t;
						}
					}
					m_nearest[static_cast<std::size_t>(grid.index(i, j, k))] = nearest;
				}
	}
}
}
