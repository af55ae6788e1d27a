#pragma once

#include <Eigen/Geometry>

#include <vector>

namespace Kestrion::Pose
{
/// Which way a data object's own `matrix()` maps: from world to the object's local coordinates
/// or from local coordinates to world.
enum TransformationConvention
{
	FromWorld = 0,
	ToWorld = 1
};

/// Weighted mean rotation of unit quaternions: the eigenvector of Σ wᵢ·qᵢ·qᵢᵀ with the largest
/// eigenvalue. q and −q contribute alike, so the signs of the inputs do not matter; the result is
/// returned in the hemisphere of the input with the largest weight and has unit length.
/// Inputs are normalised before use. Mismatched sizes, a weight sum that is zero, negative or NaN,
/// and a zero or non-finite quaternion are logged as errors and give the identity.
Eigen::Quaterniond computeQuaternionWeightedAverage(const std::vector<Eigen::Quaterniond>& quaternions,
													const std::vector<double>& weights);
}
