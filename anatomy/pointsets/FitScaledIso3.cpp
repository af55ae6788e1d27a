#include "anatomy/pointsets/FitScaledIso3.h"

#include "anatomy/pointsets/FitInput.h"
#include "anatomy/pointsets/PointMean.h"
#include "host/core/Log.h"
#include "host/lib/math/PowerOfTwoScale.h"
#include "host/lib/math/SmallDecompositions.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
constexpr double singularSpread = 1e-6;
/// Below this ratio of its two largest singular values the cross-covariance is taken to have rank
/// one: rounding alone leaves the second one near the square of the double precision, far below.
constexpr double lineRatio = 1e-12;

ScaledIso3 pureTranslation(const Eigen::Vector3d& from, const Eigen::Vector3d& to)
{
	return ScaledIso3(from, Eigen::Matrix3d::Identity(), to - from, 1.0);
}

/// The rotation of the decomposition. The product itself, not its sign: ±1 up to rounding, and
/// it removes a reflection along the weakest singular direction.
Eigen::Matrix3d properRotation(const Svd3& svd)
{
	const double d = svd.u.determinant() * svd.v.determinant();
	return svd.u * Eigen::Vector3d(1.0, 1.0, d).asDiagonal() * svd.v.transpose();
}

/// Points on one line (two points always are) fix where the line goes, not a turn about it, and
/// the decomposition's free singular vectors turned them by whatever they held (half of all
/// two-point fits by 180°): the smallest rotation onto the target's line instead, none when the
/// cross-covariance vanishes.
Eigen::Matrix3d lineRotation(const Svd3& svd)
{
	if (!(svd.singularValues(0) > 0.0))
		return Eigen::Matrix3d::Identity();
	return Eigen::Quaterniond::FromTwoVectors(svd.v.col(0), svd.u.col(0)).toRotationMatrix();
}

/// What a fit over points it cannot use gives: no part of it can be mistaken for a fit.
ScaledIso3 undeterminedIso3()
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	return ScaledIso3(Eigen::Vector3d::Constant(nan), Eigen::Matrix3d::Constant(nan), Eigen::Vector3d::Constant(nan), nan);
}

ScaledIso3 notFinite()
{
	reportNotFiniteFit();
	return undeterminedIso3();
}
}

ScaledIso3 fitScaledIso3(Eigen::Matrix3Xd first, Eigen::Matrix3Xd second, bool scaling, bool translation)
{
	return fitScaledIso3View(first, second, scaling, translation);
}

ScaledIso3 fitScaledIso3View(const Eigen::Ref<const Eigen::Matrix3Xd>& first, const Eigen::Ref<const Eigen::Matrix3Xd>& second,
							 bool scaling, bool translation)
{
	if (!sameFitSizes(static_cast<std::size_t>(first.cols()), static_cast<std::size_t>(second.cols())))
		return undeterminedIso3();
	const Eigen::Index n = first.cols();
	if (n == 0)
	{
		Log::log(Log::Warning, "", "Called fitScaledE3 with no data");
		return ScaledIso3(Eigen::Vector3d::Zero());
	}
	if (n == 1 && translation)
	{
		if (!first.col(0).allFinite() || !second.col(0).allFinite())
			return notFinite();
		return pureTranslation(first.col(0), second.col(0));
	}

	const Eigen::Vector3d firstMean = pointMean(first);
	const Eigen::Vector3d secondMean = pointMean(second);
	// Without translation the fit is about the origin.
	const Eigen::Vector3d firstOrigin = translation ? firstMean : Eigen::Vector3d::Zero();
	const Eigen::Vector3d secondOrigin = translation ? secondMean : Eigen::Vector3d::Zero();

	// Each set brought near 1 by a power of two where it lies beyond ordinary sizes, which rounds
	// nothing: squares of coordinates past about 1e154 overflow, and below about 1e-154 products
	// of them lose their digits. A coordinate that is not finite leaves its unit at 1.
	double firstLargest = 0.0;
	double secondLargest = 0.0;
	for (Eigen::Index i = 0; i < n; ++i)
	{
		firstLargest = std::max(firstLargest, (first.col(i) - firstOrigin).cwiseAbs().maxCoeff());
		secondLargest = std::max(secondLargest, (second.col(i) - secondOrigin).cwiseAbs().maxCoeff());
	}
	const double firstUnit = powerOfTwoScaleBeyondOrdinary(firstLargest);
	const double secondUnit = powerOfTwoScaleBeyondOrdinary(secondLargest);

	// One pass over the centred points, without writing them anywhere: spreads (sums of squared
	// distances, not means) and the cross-covariance Σ yᵢ xᵢᵀ, in those units.
	double firstSpread = 0.0;
	double secondSpread = 0.0;
	Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
	for (Eigen::Index i = 0; i < n; ++i)
	{
		const Eigen::Vector3d x = (first.col(i) - firstOrigin) * firstUnit;
		const Eigen::Vector3d y = (second.col(i) - secondOrigin) * secondUnit;
		firstSpread += x.squaredNorm();
		secondSpread += y.squaredNorm();
		covariance.noalias() += y * x.transpose();
	}
	// The decomposition leaves its factors unset for a matrix that is not finite: the rotation would
	// be whatever memory held, and about the origin nothing else would show it.
	if (!std::isfinite(firstSpread) || !std::isfinite(secondSpread) || !covariance.allFinite())
		return notFinite();

	double scale = 1.0;
	if (scaling)
	{
		// The spreads at the sets' own sizes, for the test against a size: a unit 2^-k took 4^k off.
		if (std::ldexp(firstSpread, -2 * std::ilogb(firstUnit)) < singularSpread)
		{
			Log::log(Log::Warning, "", "Warning: singular transformation");
			if (translation)
				return pureTranslation(firstMean, secondMean);
		}
		if (std::ldexp(secondSpread, -2 * std::ilogb(secondUnit)) < singularSpread)
		{
			Log::log(Log::Warning, "", "Warning, singular transformation");
			if (translation)
				return pureTranslation(firstMean, secondMean);
		}
		const double scaleInUnits = std::sqrt(secondSpread / firstSpread);
		scale = scaleBetweenUnits(scaleInUnits, firstUnit, secondUnit);
		if (firstSpread > 0.0 && secondSpread > 0.0 && !(scale > 0.0 && std::isfinite(scale)))
		{
			Log::log(Log::Error, "", "Failed to fit a similarity: the scale is beyond double precision");
			return undeterminedIso3();
		}
		// Only a fit about the origin gets here with a collapsed source; it keeps the points' size.
		if (!std::isfinite(scale))
			scale = 1.0;
		// Scaling the source scales the covariance, which leaves its rotation as it is.
		else
			covariance *= scaleInUnits;
	}

	const Svd3 svd = singularValueDecomposition(covariance);
	const Eigen::Matrix3d rotation =
		svd.singularValues(1) > lineRatio * svd.singularValues(0) ? properRotation(svd) : lineRotation(svd);

	if (translation)
		return ScaledIso3(firstMean, rotation, secondMean - firstMean, scale);
	return ScaledIso3(Eigen::Vector3d::Zero(), rotation, Eigen::Vector3d::Zero(), scale);
}

ScaledIso3 fitScaledIso3(const std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>>& pairs, bool scaling,
						 bool translation)
{
	Eigen::Matrix3Xd first(3, static_cast<Eigen::Index>(pairs.size()));
	Eigen::Matrix3Xd second(3, static_cast<Eigen::Index>(pairs.size()));
	for (size_t i = 0; i < pairs.size(); ++i)
	{
		first.col(static_cast<Eigen::Index>(i)) = pairs[i].first;
		second.col(static_cast<Eigen::Index>(i)) = pairs[i].second;
	}
	return fitScaledIso3(std::move(first), std::move(second), scaling, translation);
}
}
