#pragma once

#include "anatomy/similarity/ScaledIso3.h"

#include <Eigen/Core>

#include <optional>

namespace Kestrion::TransformHelpers
{
/// The similarity x ↦ s·R·x + t centred at the origin nearest to the affine map of `m`: with B
/// the upper-left 3×3 block, s = |det B|^(1/3), R the orthogonal polar factor of B / s, t the
/// translation column. `exact` is false when B is not s·R within 1e-6 relative or det B ≤ 0.
/// Empty when B is singular or M not finite (possible even for an invertible M whose last row is
/// not (0, 0, 0, 1)); a B of any finite size is fine.
std::optional<ScaledIso3> centredSimilarity(const Eigen::Matrix4d& m, bool& exact);
}
