#pragma once

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace Kestrion::Math
{
/// Least-squares affine map A (4×4, last row (0, 0, 0, 1)) with A·(sources[i], 1) ≈ (targets[i], 1),
/// solved through the SVD of the centred source points. `weights` is empty (all points count
/// alike) or holds one non-negative weight per point. When the sources are coplanar, collinear or
/// coincident, the data leaves the directions across them open; those get the best-fitting rotation
/// and uniform scale of the two sets, so the linear part stays invertible as long as the targets
/// are not degenerate too. `residual`, when given, receives the weighted root-mean-square distance
/// between the mapped sources and the targets.
/// Fewer than four points (an affine map has twelve unknowns), lists of different lengths, a weight
/// list of the wrong length, negative or non-finite weights, weights summing to zero and non-finite
/// coordinates are logged as errors and give no result, as are coordinates further apart than the
/// largest double and sets so different in size that the map would overflow or underflow. Tiny
/// and huge coordinates fit as any others.
std::optional<Eigen::Matrix4d> fitAffineTransform(const std::vector<Eigen::Vector3d>& sources,
												  const std::vector<Eigen::Vector3d>& targets,
												  const std::vector<double>& weights = {}, double* residual = nullptr);
}
