#include "anatomy/transform/CentredSimilarity.h"

#include "host/lib/math/SmallDecompositions.h"

#include <Eigen/LU>

#include <cmath>

namespace Kestrion::TransformHelpers
{
std::optional<ScaledIso3> centredSimilarity(const Eigen::Matrix4d& m, bool& exact)
{
	exact = false;
	const Eigen::Matrix3d b = m.topLeftCorner<3, 3>();
	const double det = b.determinant();
	const double scale = std::cbrt(std::abs(det));
	if (!std::isfinite(scale) || scale == 0.0 || !m.allFinite())
		return std::nullopt;
	const Eigen::Matrix3d normalised = b / scale;

	// Polar factor U·Vᵀ of the SVD: the orthogonal matrix nearest to B / s.
	const Svd3 svd = singularValueDecomposition(normalised);
	const Eigen::Matrix3d orthogonal = svd.u * svd.v.transpose();

	const double deviation = (normalised - orthogonal).cwiseAbs().maxCoeff();
	exact = det > 0.0 && deviation <= 1e-6;
	return ScaledIso3(Eigen::Vector3d::Zero(), orthogonal, m.topRightCorner<3, 1>(), scale);
}
}
