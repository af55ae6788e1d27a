#pragma once

#include <Eigen/Core>

#include <optional>

namespace Kestrion::TransformHelpers
{
/// M, or the identity for a null owner; empty when M has a non-finite entry.
std::optional<Eigen::Matrix4d> ownerMatrix(const Eigen::Matrix4d* owner);

/// inverse(M) (cofactor inverse), or the identity for a null owner; empty when M is singular:
/// a non-finite entry, a determinant that is 0 or not finite, or an inverse with a non-finite entry.
/// Rows and columns of a size far from 1 are scaled by powers of two first (`balancedInverse`), so
/// a well-conditioned matrix of any finite size is inverted. An affine M (last row exactly
/// (0, 0, 0, 1)) gets an inverse with exactly that last row.
std::optional<Eigen::Matrix4d> inverseOwnerMatrix(const Eigen::Matrix4d* owner);
}
