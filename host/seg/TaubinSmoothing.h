#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace Kestrion
{
class Progress;
}

namespace Kestrion::MeshProcessing
{
/// Shrink-free smoothing of a triangle mesh: each iteration moves every vertex towards the mean
/// of its edge neighbours by `lambda`, then away from the new mean by `mu` (negative, slightly
/// larger in size), which smooths out bumps without the shrinking of plain averaging. Vertices
/// on no face stay. Iterations below 1 change nothing. False when cancelled through `progress`
/// (may be null), with the vertices part-smoothed. Throws std::invalid_argument, changing nothing,
/// when a face names a vertex that is not there or a factor is not finite.
bool smoothTaubin(std::vector<Eigen::Vector3d>& vertices, const std::vector<std::array<std::int64_t, 3>>& faces, int iterations,
	Progress* progress = nullptr, double lambda = 0.5, double mu = -0.53);
}
