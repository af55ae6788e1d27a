/*
 * Smooths a mesh in place by averaging each vertex with its edge neighbours, twice per iteration
 * with different factors. The arguments are checked before anything is written; the neighbour
 * lists are then built once, since the faces do not change. Each iteration goes from the caller's
 * vertices to a scratch copy and back, so the result is in the caller's vector whenever the loop
 * ends.
 */
#include "host/seg/TaubinSmoothing.h"

#include "host/core/Progress.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Kestrion::MeshProcessing
{
namespace
{
/// Edge neighbours of every vertex, compressed: those of v are at [start[v], start[v + 1]).
struct Neighbours
{
	std::vector<std::int64_t> start;
	std::vector<std::int64_t> list;
};

Neighbours neighboursOf(std::size_t vertexCount, const std::vector<std::array<std::int64_t, 3>>& faces)
{
	// Every edge is entered in both directions. An edge shared by two faces appears twice, and
	// without the removal of duplicates its ends would weigh double in the mean.
	std::vector<std::pair<std::int64_t, std::int64_t>> edges;
	edges.reserve(faces.size() * 6);
	for (const auto& f : faces)
		for (int k = 0; k < 3; ++k)
		{
			edges.emplace_back(f[static_cast<std::size_t>(k)], f[static_cast<std::size_t>((k + 1) % 3)]);
			edges.emplace_back(f[static_cast<std::size_t>((k + 1) % 3)], f[static_cast<std::size_t>(k)]);
		}
	std::sort(edges.begin(), edges.end());
	edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
	Neighbours n;
	// Counts are stored one place late so that the running sum yields start offsets: a single
	// triangle gives 0, 2, 2, 2 and then 0, 2, 4, 6.
	n.start.assign(vertexCount + 1, 0);
	for (const auto& e : edges)
		++n.start[static_cast<std::size_t>(e.first) + 1];
	for (std::size_t v = 0; v < vertexCount; ++v)
		n.start[v + 1] += n.start[v];
	n.list.reserve(edges.size());
	for (const auto& e : edges)
		n.list.push_back(e.second);
	return n;
}

// The two vectors must be different ones: neighbours are read at their old positions, which also
// makes the result independent of the thread count.
void step(const Neighbours& n, const std::vector<Eigen::Vector3d>& from, std::vector<Eigen::Vector3d>& to, double factor)
{
	const auto count = static_cast<std::int64_t>(from.size());
#pragma omp parallel for schedule(static) if (count > 10000)
	for (std::int64_t v = 0; v < count; ++v)
	{
		const std::int64_t begin = n.start[static_cast<std::size_t>(v)], end = n.start[static_cast<std::size_t>(v) + 1];
		const auto i = static_cast<std::size_t>(v);
		// A vertex without neighbours would otherwise divide by zero.
		if (begin == end)
		{
			to[i] = from[i];
			continue;
		}
		Eigen::Vector3d mean = Eigen::Vector3d::Zero();
		for (std::int64_t k = begin; k < end; ++k)
			mean += from[static_cast<std::size_t>(n.list[static_cast<std::size_t>(k)])];
		mean /= static_cast<double>(end - begin);
		to[i] = from[i] + factor * (mean - from[i]);
	}
}
}

bool smoothTaubin(std::vector<Eigen::Vector3d>& vertices, const std::vector<std::array<std::int64_t, 3>>& faces, int iterations,
	Progress* progress, double lambda, double mu)
{
	// The edge lists are built without bounds checks.
	const auto count = static_cast<std::int64_t>(vertices.size());
	for (const auto& f : faces)
		for (const std::int64_t v : f)
			if (v < 0 || v >= count)
				throw std::invalid_argument("a face of the mesh names vertex " + std::to_string(v) + " of " + std::to_string(count));
	if (!std::isfinite(lambda) || !std::isfinite(mu))
		throw std::invalid_argument("the smoothing factors are not finite");
	if (iterations < 1 || vertices.empty())
		return true;
	const Neighbours n = neighboursOf(vertices.size(), faces);
	std::vector<Eigen::Vector3d> scratch(vertices.size());
	// Many iterations of a large mesh take minutes: the user may stop them.
	Progress::Task task(progress, iterations, "Smoothing surfaces");
	for (int i = 0; i < iterations; ++i)
	{
		if (task.wasCanceled())
			return false;
		// Were the mean to stay put, an offset of 1 would shrink to 0.5 here and grow back to
		// 0.765 in the next step with the default factors.
		step(n, vertices, scratch, lambda);
		step(n, scratch, vertices, mu);
		task.setCurrentStep(i + 1);
	}
	return !task.wasCanceled();
}
}
