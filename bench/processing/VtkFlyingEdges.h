#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

/// VTK's discrete flying edges, for comparison only; built when VTK is installed
/// (KESTRION_BENCH_VTK).
namespace Kestrion::Bench
{
/// The triangles of the surfaces of every label 1..`labels` of an unsigned 8-bit volume (x
/// fastest), extracted with `threads` threads.
std::int64_t vtkDiscreteFlyingEdges(const std::vector<unsigned char>& voxels, const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing,
	int labels, int threads);
}
