#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Kestrion
{
class Progress;
}

namespace Kestrion::MarchingCubes
{
/// A volume of surface codes: code k > 0 marks the voxels inside surface k − 1, code 0 the
/// voxels inside none. Voxel (x, y, z) is at ((z·Y + y)·X + x).
struct CodeVolume
{
	std::vector<std::uint16_t> codes;
	Eigen::Vector3i dims = Eigen::Vector3i::Zero();
};

/// A triangle mesh in the code volume's voxel coordinates (voxel centres at integers).
struct Surface
{
	std::vector<Eigen::Vector3d> vertices;
	std::vector<std::array<std::int64_t, 3>> faces;
};

/// Where the surface crosses the edge from voxel `from` to voxel `to` (linear indices of the
/// code volume), as a fraction of the way from `from`; `from` is inside the surface.
using Crossing = std::function<double(std::uint64_t from, std::uint64_t to)>;

/// Extracts `surfaces` surfaces from the code volume in one pass over its cells (each cell the
/// cube of eight neighbouring voxel centres), with the cell surfaces of `cellSurface`: each
/// surface is closed where its inside stays clear of the volume's border, and its normals point
/// outward. Vertices are shared between the triangles of a surface, never between surfaces.
/// Without `crossing` every vertex sits at the middle of its edge. Works in parallel; the result
/// does not depend on the number of threads. Empty when cancelled through `progress` (may be null);
/// throws std::bad_alloc, on the calling thread, when memory runs out, and std::invalid_argument
/// when the codes do not fill the volume or one is past `surfaces`.
std::optional<std::vector<Surface>> extract(const CodeVolume& volume, int surfaces, const Crossing& crossing, Progress* progress);
}
