#pragma once

#include <Eigen/Core>

namespace Kestrion
{
/// The inverse of an affine 4×4 matrix (last row 0 0 0 1) with finite entries; false when the
/// matrix is not such a matrix or its linear part is singular.
bool invertAffineMatrix(const Eigen::Matrix4d& matrix, Eigen::Matrix4d& inverse);
}
