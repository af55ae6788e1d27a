#include "host/seg/MarchingCubes.h"

#include "host/core/ParallelProgress.h"
#include "host/seg/MarchingCubesTable.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

namespace Kestrion::MarchingCubes
{
namespace
{
/// Cell layers per unit of parallel work: small enough to balance threads, large enough to keep
/// the per-slab lists few.
constexpr int slabLayers = 4;

using Keys = std::vector<std::uint64_t>;

/// An edge as (linear index of its lower voxel) · 3 + axis.
std::uint64_t edgeKey(std::uint64_t voxel, int axis)
{
	return voxel * 3 + static_cast<std::uint64_t>(axis);
}

/// Triangle corners (three edge keys per triangle) per surface of the cells with origins in
/// layers [z0, z1).
void slabTriangles(const CodeVolume& volume, int z0, int z1, std::vector<Keys>& out)
{
	const Eigen::Vector3i d = volume.dims;
	const std::uint64_t sx = 1, sy = static_cast<std::uint64_t>(d.x()), sz = sy * static_cast<std::uint64_t>(d.y());
	std::array<std::uint64_t, 8> offset{};
	for (int c = 0; c < 8; ++c)
		offset[static_cast<std::size_t>(c)] = (c & 1 ? sx : 0) + (c & 2 ? sy : 0) + (c & 4 ? sz : 0);
	const auto& edges = cellEdges();
	const std::uint16_t* codes = volume.codes.data();
	for (int z = z0; z < z1; ++z)
		for (int y = 0; y + 1 < d.y(); ++y)
		{
			const std::uint64_t row = static_cast<std::uint64_t>(z) * sz + static_cast<std::uint64_t>(y) * sy;
			for (int x = 0; x + 1 < d.x(); ++x)
			{
				const std::uint64_t base = row + static_cast<std::uint64_t>(x);
				std::array<std::uint16_t, 8> corner;
				bool uniform = true;
				for (std::size_t c = 0; c < 8; ++c)
				{
					corner[c] = codes[base + offset[c]];
					uniform = uniform && corner[c] == corner[0];
				}
				if (uniform)
					continue;
				for (std::size_t c = 0; c < 8; ++c)
				{
					const std::uint16_t code = corner[c];
					// Each code once per cell: at its first corner.
					if (code == 0 || std::find(corner.begin(), corner.begin() + static_cast<std::ptrdiff_t>(c), code) != corner.begin() + static_cast<std::ptrdiff_t>(c))
						continue;
					unsigned config = 0;
					for (std::size_t k = c; k < 8; ++k)
						config |= corner[k] == code ? 1u << k : 0u;
					const CellSurface& surface = cellSurface(config);
					Keys& keys = out[code - 1u];
					for (int t = 0; t < surface.count; ++t)
						for (std::uint8_t e : surface.triangles[static_cast<std::size_t>(t)])
							keys.push_back(edgeKey(base + offset[static_cast<std::size_t>(edges[e].corner)], edges[e].axis));
				}
			}
		}
}

/// One surface from its triangle corners: every distinct edge becomes one vertex, in edge order.
Surface weld(const Keys& corners, const CodeVolume& volume, const Crossing& crossing)
{
	Surface surface;
	Keys vertices = corners;
	std::sort(vertices.begin(), vertices.end());
	vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
	const Eigen::Vector3i d = volume.dims;
	const std::uint64_t stride[3] = {1, static_cast<std::uint64_t>(d.x()), static_cast<std::uint64_t>(d.x()) * static_cast<std::uint64_t>(d.y())};
	surface.vertices.reserve(vertices.size());
	for (const std::uint64_t key : vertices)
	{
		const std::uint64_t from = key / 3;
		const int axis = static_cast<int>(key % 3);
		const std::uint64_t to = from + stride[axis];
		Eigen::Vector3d p(double(from % stride[1]), double((from / stride[1]) % static_cast<std::uint64_t>(d.y())), double(from / stride[2]));
		if (!crossing)
			p[axis] += 0.5;
		else if (volume.codes[from] != 0)
			p[axis] += crossing(from, to);
		else
			p[axis] += 1.0 - crossing(to, from);
		surface.vertices.push_back(p);
	}
	surface.faces.resize(corners.size() / 3);
	for (std::size_t i = 0; i < corners.size(); ++i)
		surface.faces[i / 3][i % 3] = std::lower_bound(vertices.begin(), vertices.end(), corners[i]) - vertices.begin();
	return surface;
}

/// Why the cells cannot be read from the volume, or the codes have no surface; empty when sound.
std::string unsound(const CodeVolume& volume, int surfaces)
{
	const Eigen::Vector3i d = volume.dims;
	if ((d.array() < 0).any())
		return "an axis of the code volume is negative";
	std::uint64_t voxels = 1;
	for (int a = 0; a < 3; ++a)
		if (__builtin_mul_overflow(voxels, static_cast<std::uint64_t>(d[a]), &voxels))
			return "the code volume has more voxels than 64 bits count";
	if (voxels != volume.codes.size())
		return "the code volume holds " + std::to_string(volume.codes.size()) + " codes for " + std::to_string(voxels) + " voxels";
	const auto top = static_cast<std::uint16_t>(std::clamp(surfaces, 0, 65535));
	if (std::any_of(volume.codes.begin(), volume.codes.end(), [top](std::uint16_t code) { return code > top; }))
		return "a code of the volume is past its " + std::to_string(std::max(surfaces, 0)) + " surfaces";
	return {};
}
}

std::optional<std::vector<Surface>> extract(const CodeVolume& volume, int surfaces, const Crossing& crossing, Progress* receiver)
{
	// The cells are read without bounds checks and their codes index the surfaces.
	if (const std::string error = unsound(volume, surfaces); !error.empty())
		throw std::invalid_argument(error);
	const Eigen::Vector3i d = volume.dims;
	std::vector<Surface> result(static_cast<std::size_t>(std::max(surfaces, 0)));
	const int slabs = surfaces <= 0 || (d.array() < 2).any() ? 0 : (d.z() - 1 + slabLayers - 1) / slabLayers;
	ParallelProgress progress(receiver, slabs + std::max(surfaces, 0), 100, "Extracting surfaces");
	if (slabs == 0)
		return progress.finish() ? std::optional(std::move(result)) : std::nullopt;
	std::vector<std::vector<Keys>> perSlab(static_cast<std::size_t>(slabs), std::vector<Keys>(result.size()));
	// An exception may not leave a parallel region: a thread that runs out of memory says so, the
	// others stop, and the caller gets the exception after the region.
	std::atomic<bool> outOfMemory{false};
	const auto stopped = [&] { return progress.cancelled() || outOfMemory.load(std::memory_order_relaxed); };
#pragma omp parallel
	{
		const bool reporter = omp_get_thread_num() == 0;
#pragma omp for schedule(dynamic, 1)
		for (int s = 0; s < slabs; ++s)
		{
			if (stopped())
				continue;
			try
			{
				slabTriangles(volume, s * slabLayers, std::min((s + 1) * slabLayers, d.z() - 1), perSlab[static_cast<std::size_t>(s)]);
			}
			catch (const std::bad_alloc&)
			{
				outOfMemory = true;
			}
			progress.advance(reporter);
		}
#pragma omp for schedule(dynamic, 1)
		for (int k = 0; k < surfaces; ++k)
		{
			if (stopped())
				continue;
			try
			{
				Keys corners;
				std::size_t total = 0;
				for (const auto& slab : perSlab)
					total += slab[static_cast<std::size_t>(k)].size();
				corners.reserve(total);
				for (auto& slab : perSlab)
				{
					Keys& part = slab[static_cast<std::size_t>(k)];
					corners.insert(corners.end(), part.begin(), part.end());
					Keys().swap(part);
				}
				result[static_cast<std::size_t>(k)] = weld(corners, volume, crossing);
			}
			catch (const std::bad_alloc&)
			{
				outOfMemory = true;
			}
			progress.advance(reporter);
		}
	}
	if (outOfMemory)
	{
		progress.finish();
		throw std::bad_alloc();
	}
	if (!progress.finish())
		return std::nullopt;
	return result;
}
}
