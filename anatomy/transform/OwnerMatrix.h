#pragma once

#include <Eigen/Core>

#include <optional>

namespace Kestrion::TransformHelpers
{
/// M, or the identity for a null owner; empty when M has a non-finite entry.
std::optional<Eigen::Matrix4d> ownerMatrix(const Eigen::Matrix4d* owner);

/// inverse(M) (cofactor inverse), or the identity for a null owner; empty when M is singular:
/// a non-finite entry, a determinant that is 0 or not finite, or an inverse with a non-finite entry.
std::optional<Eigen::Matrix4d> inverseOwnerMatrix(const Eigen::Matrix4d* owner);
}
