#include "anatomy/pointsets/FitScaleAndRotation.h"

#include "host/lib/math/SmallDecompositions.h"

#include <cmath>

namespace Kestrion::AnatomyPluginUtils
{
std::tuple<Eigen::Matrix2d, float, Eigen::Vector2d> fitScaleAndRotation(const std::vector<Eigen::Vector2d>& source,
																		 const std::vector<Eigen::Vector2d>& target)
{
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
	const Eigen::Vector2d aMean = a.rowwise().mean();
	const Eigen::Vector2d bMean = b.rowwise().mean();
	a.colwise() -= aMean;
	b.colwise() -= bMean;

	const double scale = std::sqrt(b.squaredNorm() / a.squaredNorm());
	// Coincident source points fix neither scale nor rotation: keep the translation of the means.
	if (!std::isfinite(scale))
		return {Eigen::Matrix2d::Identity(), 1.0f, bMean - aMean};

	const Eigen::Matrix2d covariance = b * a.transpose();
	const Svd2 svd = singularValueDecomposition(covariance);
	// No reflection correction in 2D: a mirrored target gives the reflection.
	const Eigen::Matrix2d rotation = svd.u * svd.v.transpose();
	return {rotation, static_cast<float>(scale), bMean - scale * rotation * aMean};
}
}
