#include "host/lib/math/FitAffineTransform.h"

#include "host/core/Log.h"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <cmath>

namespace Kestrion::Math
{
namespace
{
const char* const category = "Math";

// Singular values of the centred sources below this fraction of the largest count as zero: the
// set is then flat (or thin) in that direction and the fit there is taken from the similarity.
constexpr double rankTolerance = 1e-9;

bool allFinite(const std::vector<Eigen::Vector3d>& points)
{
	for (const auto& p : points)
		if (!p.allFinite())
			return false;
	return true;
}
}

std::optional<Eigen::Matrix4d> fitAffineTransform(const std::vector<Eigen::Vector3d>& sources,
												  const std::vector<Eigen::Vector3d>& targets,
												  const std::vector<double>& weights, double* residual)
{
	const size_t n = sources.size();
	if (n != targets.size())
	{
		Log::logf(4, category, "fitAffineTransform: {} source points but {} target points", n, targets.size());
		return std::nullopt;
	}
	if (n < 4)
	{
		Log::logf(4, category, "fitAffineTransform: {} point pairs given, at least 4 are needed", n);
		return std::nullopt;
	}
	if (!weights.empty() && weights.size() != n)
	{
		Log::logf(4, category, "fitAffineTransform: {} weights for {} point pairs", weights.size(), n);
		return std::nullopt;
	}
	if (!allFinite(sources) || !allFinite(targets))
	{
		Log::log(4, category, "fitAffineTransform: a point has a non-finite coordinate");
		return std::nullopt;
	}

	std::vector<double> w = weights.empty() ? std::vector<double>(n, 1.0) : weights;
	double weightSum = 0.0;
	for (double wi : w)
	{
		if (!std::isfinite(wi) || wi < 0.0)
		{
			Log::logf(4, category, "fitAffineTransform: invalid weight {}", wi);
			return std::nullopt;
		}
		weightSum += wi;
	}
	if (!(weightSum > 0.0) || !std::isfinite(weightSum))
	{
		Log::log(4, category, "fitAffineTransform: the weights sum to zero");
		return std::nullopt;
	}

	Eigen::Vector3d sourceCentroid = Eigen::Vector3d::Zero();
	Eigen::Vector3d targetCentroid = Eigen::Vector3d::Zero();
	for (size_t i = 0; i < n; ++i)
	{
		sourceCentroid += w[i] * sources[i];
		targetCentroid += w[i] * targets[i];
	}
	sourceCentroid /= weightSum;
	targetCentroid /= weightSum;

	// Weighted, centred point matrices: minimising |A·X − Y| is the weighted least-squares problem.
	const Eigen::Index cols = static_cast<Eigen::Index>(n);
	Eigen::Matrix3Xd x(3, cols);
	Eigen::Matrix3Xd y(3, cols);
	for (Eigen::Index i = 0; i < cols; ++i)
	{
		const double root = std::sqrt(w[static_cast<size_t>(i)]);
		x.col(i) = root * (sources[static_cast<size_t>(i)] - sourceCentroid);
		y.col(i) = root * (targets[static_cast<size_t>(i)] - targetCentroid);
	}

	Eigen::JacobiSVD<Eigen::Matrix3Xd> svd(x, Eigen::ComputeFullU | Eigen::ComputeThinV);
	const Eigen::Vector3d sigma = svd.singularValues();
	const Eigen::Matrix3d u = svd.matrixU();
	Eigen::Matrix3d linear = Eigen::Matrix3d::Zero();
	Eigen::Matrix3d nullProjector = Eigen::Matrix3d::Zero();
	bool flat = false;
	for (int k = 0; k < 3; ++k)
	{
		if (sigma(0) > 0.0 && sigma(k) > rankTolerance * sigma(0))
			linear += (y * svd.matrixV().col(k) / sigma(k)) * u.col(k).transpose();
		else
		{
			nullProjector += u.col(k) * u.col(k).transpose();
			flat = true;
		}
	}

	if (flat)
	{
		// Best rotation and uniform scale between the sets (Kabsch with the reflection removed);
		// it takes the directions the sources do not span to those the targets leave free.
		const Eigen::Matrix3d covariance = y * x.transpose();
		Eigen::JacobiSVD<Eigen::Matrix3d> rotationSvd(covariance, Eigen::ComputeFullU | Eigen::ComputeFullV);
		Eigen::Vector3d signs(1.0, 1.0, 1.0);
		if ((rotationSvd.matrixU() * rotationSvd.matrixV().transpose()).determinant() < 0.0)
			signs(2) = -1.0;
		const Eigen::Matrix3d rotation = rotationSvd.matrixU() * signs.asDiagonal() * rotationSvd.matrixV().transpose();
		const double spread = x.squaredNorm();
		double scale = spread > 0.0 ? rotationSvd.singularValues().dot(signs) / spread : 1.0;
		if (!(scale > 0.0) || !std::isfinite(scale))
			scale = 1.0;
		linear += scale * rotation * nullProjector;
	}

	Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
	result.topLeftCorner<3, 3>() = linear;
	result.topRightCorner<3, 1>() = targetCentroid - linear * sourceCentroid;

	if (residual)
	{
		double sum = 0.0;
		for (size_t i = 0; i < n; ++i)
			sum += w[i] * (linear * sources[i] + result.topRightCorner<3, 1>() - targets[i]).squaredNorm();
		*residual = std::sqrt(sum / weightSum);
	}
	return result;
}
}
