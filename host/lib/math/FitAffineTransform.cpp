#include "host/lib/math/FitAffineTransform.h"

#include "host/core/Log.h"
#include "host/lib/math/PowerOfTwoScale.h"
#include "host/lib/math/SmallDecompositions.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kestrion::Math
{
namespace
{
const char* const category = "Lib.FitAffineTransform";

// Singular values of the centred sources below this fraction of the largest count as zero: the
// set is then flat (or thin) in that direction and the fit there is taken from the similarity.
constexpr double rankTolerance = 1e-9;
// Coordinates up to this binary exponent either way square and multiply far within a double.
constexpr int plainExponent = 200;

/// R of Xᵀ = Q·R by Householder reflections, for the n × 3 matrix whose rows are the points:
/// Xᵀ·X = Rᵀ·R, so X and Rᵀ share U and Σ. Written out over the rows, since Eigen's dynamic-size
/// QR is by far the most expensive thing in the build to compile.
Eigen::Matrix3d triangularFactor(std::vector<Eigen::Vector3d> rows)
{
	const size_t n = rows.size();
	Eigen::Matrix3d r = Eigen::Matrix3d::Zero();
	for (int k = 0; k < 3; ++k)
	{
		double norm = 0.0;
		for (size_t i = static_cast<size_t>(k); i < n; ++i)
			norm += rows[i](k) * rows[i](k);
		norm = std::sqrt(norm);
		if (norm == 0.0)
		{
			// Nothing to reflect, but row k stays a row of R: dropping its later entries would
			// lose that point (a set whose points share a coordinate).
			for (int j = k + 1; j < 3; ++j)
				r(k, j) = rows[static_cast<size_t>(k)](j);
			continue;
		}
		const double alpha = rows[static_cast<size_t>(k)](k) > 0.0 ? -norm : norm;
		// v = (column k from row k on) − α·e₁; reflect the columns right of k.
		std::vector<double> v(n - static_cast<size_t>(k));
		for (size_t i = static_cast<size_t>(k); i < n; ++i)
			v[i - static_cast<size_t>(k)] = rows[i](k);
		v[0] -= alpha;
		double vv = 0.0;
		for (double vi : v)
			vv += vi * vi;
		r(k, k) = alpha;
		for (int j = k + 1; j < 3; ++j)
		{
			double dot = 0.0;
			for (size_t i = static_cast<size_t>(k); i < n; ++i)
				dot += v[i - static_cast<size_t>(k)] * rows[i](j);
			const double factor = vv > 0.0 ? 2.0 * dot / vv : 0.0;
			for (size_t i = static_cast<size_t>(k); i < n; ++i)
				rows[i](j) -= factor * v[i - static_cast<size_t>(k)];
			r(k, j) = rows[static_cast<size_t>(k)](j);
		}
	}
	return r;
}

/// The binary exponent of the largest coordinate magnitude (0 for all zero): scaled by its
/// negative power of two, the points have coordinates below 1 and at least one from ½ up.
int exponentOfLargest(const std::vector<Eigen::Vector3d>& points)
{
	double largest = 0.0;
	for (const auto& p : points)
		largest = std::max(largest, p.cwiseAbs().maxCoeff());
	int exponent = 0;
	std::frexp(largest, &exponent);
	return exponent;
}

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
		Log::logf(Log::Error, category, "fitAffineTransform: {} source points but {} target points", n, targets.size());
		return std::nullopt;
	}
	if (n < 4)
	{
		Log::logf(Log::Error, category, "fitAffineTransform: {} point pairs given, at least 4 are needed", n);
		return std::nullopt;
	}
	if (!weights.empty() && weights.size() != n)
	{
		Log::logf(Log::Error, category, "fitAffineTransform: {} weights for {} point pairs", weights.size(), n);
		return std::nullopt;
	}
	if (!allFinite(sources) || !allFinite(targets))
	{
		Log::log(Log::Error, category, "fitAffineTransform: a point has a non-finite coordinate");
		return std::nullopt;
	}

	for (double wi : weights)
		if (!std::isfinite(wi) || wi < 0.0)
		{
			Log::logf(Log::Error, category, "fitAffineTransform: invalid weight {}", wi);
			return std::nullopt;
		}
	double weightScale = 1.0;
	const std::vector<double> w = weightsNearOne(weights.empty() ? std::vector<double>(n, 1.0) : weights, weightScale);
	double weightSum = 0.0;
	for (double wi : w)
		weightSum += wi;
	if (!(weightSum > 0.0))
	{
		Log::log(Log::Error, category, "fitAffineTransform: the weights sum to zero");
		return std::nullopt;
	}

	// As offsets from the first point: a sum of the coordinates themselves overflows for sets
	// near the largest double that differences leave alone.
	Eigen::Vector3d sourceCentroid = Eigen::Vector3d::Zero();
	Eigen::Vector3d targetCentroid = Eigen::Vector3d::Zero();
	for (size_t i = 0; i < n; ++i)
	{
		sourceCentroid += w[i] * (sources[i] - sources[0]);
		targetCentroid += w[i] * (targets[i] - targets[0]);
	}
	sourceCentroid = sources[0] + sourceCentroid / weightSum;
	targetCentroid = targets[0] + targetCentroid / weightSum;

	// Weighted, centred points (the columns of X and Y): minimising |A·X − Y| is the weighted
	// least-squares problem. Everything below works on 3 × 3 matrices and loops over the points,
	// so no decomposition or product of a dynamic size is compiled here.
	std::vector<Eigen::Vector3d> x(n), y(n);
	for (size_t i = 0; i < n; ++i)
	{
		const double root = std::sqrt(w[i]);
		x[i] = root * (sources[i] - sourceCentroid);
		y[i] = root * (targets[i] - targetCentroid);
	}
	// Finite coordinates further apart than the largest double cannot even be centred.
	if (!allFinite(x) || !allFinite(y))
	{
		Log::log(Log::Error, category, "fitAffineTransform: the coordinates are too large to fit a map");
		return std::nullopt;
	}
	// Huge ones would overflow the sums of their squares, tiny ones square to nothing (1e-170: no
	// digit left). Sets of such sizes are fitted at a size near 1, by powers of two so that nothing
	// is rounded, and the map scaled back at the end; sets of any ordinary size are fitted as given.
	int sourceExponent = exponentOfLargest(x);
	int targetExponent = exponentOfLargest(y);
	if (std::abs(sourceExponent) <= plainExponent && std::abs(targetExponent) <= plainExponent)
		sourceExponent = targetExponent = 0;
	Eigen::Matrix3d cross = Eigen::Matrix3d::Zero(); // Y·Xᵀ
	double spread = 0.0;                             // |X|²
	for (size_t i = 0; i < n; ++i)
	{
		if (sourceExponent != 0 || targetExponent != 0)
		{
			x[i] = x[i].unaryExpr([&](double v) { return std::ldexp(v, -sourceExponent); });
			y[i] = y[i].unaryExpr([&](double v) { return std::ldexp(v, -targetExponent); });
		}
		cross += y[i] * x[i].transpose();
		spread += x[i].squaredNorm();
	}

	// X = U·Σ·Vᵀ: U and Σ from the triangular factor of Xᵀ, so that Vₖ = Xᵀ·Uₖ / σₖ and
	// Y·Vₖ / σₖ = Y·Xᵀ·Uₖ / σₖ².
	const Svd3 svd = singularValueDecomposition(Eigen::Matrix3d(triangularFactor(x).transpose()));
	const Eigen::Vector3d sigma = svd.singularValues;
	const Eigen::Matrix3d u = svd.u;
	Eigen::Matrix3d linear = Eigen::Matrix3d::Zero();
	Eigen::Matrix3d nullProjector = Eigen::Matrix3d::Zero();
	bool flat = false;
	for (int k = 0; k < 3; ++k)
	{
		if (sigma(0) > 0.0 && sigma(k) > rankTolerance * sigma(0))
			linear += (cross * u.col(k) / (sigma(k) * sigma(k))) * u.col(k).transpose();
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
		const Svd3 rotationSvd = singularValueDecomposition(cross);
		Eigen::Vector3d signs(1.0, 1.0, 1.0);
		if ((rotationSvd.u * rotationSvd.v.transpose()).determinant() < 0.0)
			signs(2) = -1.0;
		const Eigen::Matrix3d rotation = rotationSvd.u * signs.asDiagonal() * rotationSvd.v.transpose();
		double scale = spread > 0.0 ? rotationSvd.singularValues.dot(signs) / spread : 1.0;
		if (!(scale > 0.0) || !std::isfinite(scale))
			scale = 1.0;
		linear += scale * rotation * nullProjector;
	}

	// Y·2⁻ᵗ ≈ L·X·2⁻ˢ, so the map of the sets as given is L·2ᵗ⁻ˢ.
	const bool anyLinear = linear.cwiseAbs().maxCoeff() > 0.0;
	linear = linear.unaryExpr([&](double v) { return std::ldexp(v, targetExponent - sourceExponent); });

	Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
	result.topLeftCorner<3, 3>() = linear;
	result.topRightCorner<3, 1>() = targetCentroid - linear * sourceCentroid;
	// Beyond the largest double the map overflows; below the smallest normal one even its largest
	// entry has lost its digits (or all of it).
	if (!result.allFinite() || (anyLinear && !(linear.cwiseAbs().maxCoeff() >= std::numeric_limits<double>::min())))
	{
		Log::log(Log::Error, category, "fitAffineTransform: the sources and targets differ too much in size to fit a map");
		return std::nullopt;
	}

	if (residual)
	{
		// At the targets' size, like the fit: the squares of huge misses would overflow.
		double sum = 0.0;
		for (size_t i = 0; i < n; ++i)
		{
			const Eigen::Vector3d miss = linear * sources[i] + result.topRightCorner<3, 1>() - targets[i];
			sum += w[i] * miss.unaryExpr([&](double v) { return std::ldexp(v, -targetExponent); }).squaredNorm();
		}
		*residual = std::ldexp(std::sqrt(sum / weightSum), targetExponent);
	}
	return result;
}
}
