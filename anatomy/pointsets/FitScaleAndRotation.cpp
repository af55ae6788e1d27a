#include "anatomy/pointsets/FitScaleAndRotation.h"

#include "anatomy/pointsets/FitInput.h"
#include "anatomy/pointsets/PointMean.h"
#include "host/core/Log.h"
#include "host/lib/math/PowerOfTwoScale.h"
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

	// Inputs that are not finite, or means that overflow, leave centred points that are not.
	if (!a.allFinite() || !b.allFinite())
	{
		reportNotFiniteFit();
		return undeterminedPlanarFit();
	}
	// Each set brought near 1 by a power of two, which rounds nothing: squares of coordinates past
	// about 1e154 overflow, and below about 1e-154 they lose their digits.
	const double sourceUnit = powerOfTwoScale(a.cwiseAbs().maxCoeff());
	const double targetUnit = powerOfTwoScale(b.cwiseAbs().maxCoeff());
	a *= sourceUnit;
	b *= targetUnit;
	const double sourceSpread = a.squaredNorm();
	// Coincident source points fix neither scale nor rotation: keep the translation of the means.
	if (sourceSpread == 0.0)
		return {Eigen::Matrix2d::Identity(), 1.0f, bMean - aMean};
	const double scale = scaleBetweenUnits(std::sqrt(b.squaredNorm() / sourceSpread), sourceUnit, targetUnit);
	// The scale goes back as a float: one that a float cannot hold would be lost, while the
	// translation fitted with it is kept in full.
	if (scale > std::numeric_limits<float>::max() || (scale > 0.0 && scale < std::numeric_limits<float>::denorm_min()))
	{
		Log::logf(Log::Error, "", "Failed to fit a similarity: the scale {} is beyond single precision", scale);
		return undeterminedPlanarFit();
	}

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
	const Eigen::Vector2d translation = bMean - scale * rotation * aMean;
	if (!translation.allFinite())
	{
		reportNotFiniteFit();
		return undeterminedPlanarFit();
	}
	return {rotation, static_cast<float>(scale), translation};
}
}
