#include "anatomy/pointsets/FitScaleAndRotation.h"

#include "anatomy/pointsets/FitInput.h"
#include "anatomy/pointsets/PointMean.h"
#include "host/lib/math/SmallDecompositions.h"

#include <Eigen/Geometry>

#include <cmath>
#include <limits>

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
/// Below this ratio of its two singular values the cross-covariance is taken to have rank one:
/// rounding alone leaves the second one near the square of the double precision, far below.
constexpr double lineSingularRatio = 1e-12;

std::tuple<Eigen::Matrix2d, float, Eigen::Vector2d> undeterminedPlanarFit()
{
	return {Eigen::Matrix2d::Constant(std::numeric_limits<double>::quiet_NaN()), std::numeric_limits<float>::quiet_NaN(),
		Eigen::Vector2d::Constant(std::numeric_limits<double>::quiet_NaN())};
}
}

std::tuple<Eigen::Matrix2d, float, Eigen::Vector2d> fitScaleAndRotation(const std::vector<Eigen::Vector2d>& source,
																		 const std::vector<Eigen::Vector2d>& target)
{
	if (!sameFitSizes(source.size(), target.size()))
		return undeterminedPlanarFit();
	const Eigen::Index n = static_cast<Eigen::Index>(source.size());
	if (n == 0)
		return {Eigen::Matrix2d::Identity(), 1.0f, Eigen::Vector2d::Zero()};

	Eigen::Matrix2Xd a(2, n);
	Eigen::Matrix2Xd b(2, n);
	for (Eigen::Index i = 0; i < n; ++i)
	{
		a.col(i) = source[static_cast<size_t>(i)];
		b.col(i) = target[static_cast<size_t>(i)];
	}
	const Eigen::Vector2d aMean = pointMean(a);
	const Eigen::Vector2d bMean = pointMean(b);
	a.colwise() -= aMean;
	b.colwise() -= bMean;

	// A NaN would pass below for coincident points and an infinity for a collapsed target.
	const double sourceSpread = a.squaredNorm();
	const double targetSpread = b.squaredNorm();
	if (!std::isfinite(sourceSpread) || !std::isfinite(targetSpread))
	{
		reportNotFiniteFit();
		return undeterminedPlanarFit();
	}
	const double scale = std::sqrt(targetSpread / sourceSpread);
	// Coincident source points fix neither scale nor rotation: keep the translation of the means.
	if (!std::isfinite(scale))
		return {Eigen::Matrix2d::Identity(), 1.0f, bMean - aMean};

	const Eigen::Matrix2d covariance = b * a.transpose();
	const Svd2 svd = singularValueDecomposition(covariance);
	// No reflection correction in 2D: a mirrored target gives the reflection. Points on one line
	// fit a turn and its mirror image equally well, and the free second singular vectors chose
	// between them by their signs alone: such points get the turn of the source line onto the
	// target line (none when the target has collapsed).
	Eigen::Matrix2d rotation;
	if (svd.singularValues(1) > lineSingularRatio * svd.singularValues(0))
		rotation = svd.u * svd.v.transpose();
	else if (svd.singularValues(0) > 0.0)
	{
		const Eigen::Vector2d from = svd.v.col(0);
		const Eigen::Vector2d to = svd.u.col(0);
		rotation = Eigen::Rotation2Dd(std::atan2(from.x() * to.y() - from.y() * to.x(), from.dot(to))).toRotationMatrix();
	}
	else
		rotation = Eigen::Matrix2d::Identity();
	return {rotation, static_cast<float>(scale), bMean - scale * rotation * aMean};
}
}
