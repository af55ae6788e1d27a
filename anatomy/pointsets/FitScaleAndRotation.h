#pragma once
// Interface for other modules: nothing in this module calls it, only its tests do; it is not dead code.

#include <Eigen/Core>

#include <tuple>
#include <vector>

namespace Kestrion::AnatomyPluginUtils
{
/// The 2D similarity a ↦ s·R·a + t fitting `source` onto `target`, always with scale and
/// translation. R may be a reflection, but only when the points call
/// for one: points on one line (two points always are) get the rotation that takes the source line
/// onto the target line. The scale is returned in single precision. No points give the identity;
/// coincident source points (no spread to fit scale or rotation) give the translation between the
/// means. Sets of any size fit alike. Lists of different lengths, or points that are not all
/// finite, give NaN throughout, with the errors of `fitScaledIso3`; so does a scale that a float
/// cannot hold (sets that differ in size by more than it spans), with the error "Failed to fit a
/// similarity: the scale <scale> is beyond single precision".
std::tuple<Eigen::Matrix2d, float, Eigen::Vector2d> fitScaleAndRotation(const std::vector<Eigen::Vector2d>& source,
																		 const std::vector<Eigen::Vector2d>& target);
}
