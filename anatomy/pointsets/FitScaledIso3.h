#pragma once

#include "anatomy/similarity/ScaledIso3.h"

#include <Eigen/Core>

#include <utility>
#include <vector>

namespace Kestrion::AnatomyPluginUtils
{
/// The least-squares similarity that maps the source points (columns of `first`) onto the target
/// points (columns of `second`). The result always has a centre.
/// - `translation`: both sets are taken about their means; the result is centred at the source
///   mean and sends it onto the target mean. Without it the fit is about the origin (centre 0,
///   translation 0).
/// - `scaling`: scale √(Sy / Sx), the ratio of the root-sum-square spreads; otherwise 1. A source
///   spread below 1e-6 warns "Warning: singular transformation", a target spread below 1e-6
///   "Warning, singular transformation"; with `translation` either returns the pure translation
///   between the means. A scale that is not finite (zero spread about the origin) becomes 1.
/// - No points: warns "Called fitScaledE3 with no data" and returns the identity centred at 0.
/// - One point with `translation`: the translation onto the target, centred at the source point.
/// The rotation is proper (reflections are removed along the weakest direction). Points that lie
/// on one line (two points always do) fix no turn about it: the rotation is then the smallest one
/// that takes the source line onto the target line.
/// Sets of any size fit alike.
/// - Points that are not all finite (or means that overflow): logs the error "Failed to fit a
///   similarity: the points are not all finite" and returns a transform that is NaN throughout.
/// - A scale a double cannot hold (sets that differ in size by more than it spans, about the
///   origin): logs the error "Failed to fit a similarity: the scale is beyond double precision"
///   and returns the same NaN transform.
/// - Sets of different sizes: logs the error "Failed to fit a similarity: the point sets differ in
///   size (<source> and <target> points)" and returns the same NaN transform.
ScaledIso3 fitScaledIso3(Eigen::Matrix3Xd first, Eigen::Matrix3Xd second, bool scaling, bool translation);

/// The same fit over views of the point matrices: nothing is copied, for callers that keep their
/// points in storage of their own (a `Map` over a point list binds without a copy).
ScaledIso3 fitScaledIso3View(const Eigen::Ref<const Eigen::Matrix3Xd>& first, const Eigen::Ref<const Eigen::Matrix3Xd>& second,
							 bool scaling, bool translation);

/// The same over (source, target) pairs.
ScaledIso3 fitScaledIso3(const std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>>& pairs, bool scaling,
						 bool translation);
}
