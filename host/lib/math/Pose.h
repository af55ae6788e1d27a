#pragma once

#include "host/lib/math/PoseConvention.h"

#include <Eigen/Geometry>

#include <vector>

namespace Kestrion::Pose
{
/// Weighted mean rotation of unit quaternions: the eigenvector of Σ wᵢ·qᵢ·qᵢᵀ with the largest
/// eigenvalue. q and −q contribute alike, so the signs of the inputs do not matter; the result is
/// returned in the hemisphere of the input with the largest weight and has unit length.
/// Inputs are normalised before use. Mismatched sizes, a weight sum that is zero, negative or NaN,
/// and a zero or non-finite quaternion are logged as errors and give the identity.
Eigen::Quaterniond computeQuaternionWeightedAverage(const std::vector<Eigen::Quaterniond>& quaternions,
													const std::vector<double>& weights);
}

namespace Kestrion::Pose
{
/// Rotation angles in degrees, applied about x, then y, then z: R = Rz·Ry·Rx.
Eigen::Matrix3d eulerToMat(const Eigen::Vector3d& anglesDegrees);
/// The inverse of `eulerToMat` for a rotation matrix, with the y angle in [−90°, 90°]. At ±90° about
/// y (gimbal lock) the x angle is taken as 0. A matrix that is no rotation up to rounding (scaled,
/// sheared, mirrored, not finite) is logged as an error and gives NaN angles.
Eigen::Vector3d matToEuler(const Eigen::Matrix3d& rotation);
}
