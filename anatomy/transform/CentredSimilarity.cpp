#include "anatomy/transform/CentredSimilarity.h"

#include "host/lib/math/PowerOfTwoScale.h"
#include "host/lib/math/SmallDecompositions.h"

#include <Eigen/LU>

#include <cmath>

namespace Kestrion::TransformHelpers
{
std::optional<ScaledIso3> centredSimilarity(const Eigen::Matrix4d& m, bool& exact)
{
	exact = false;
	if (!m.allFinite())
		return std::nullopt;
	// Brought near 1 by a power of two (exactly) first: the determinant is cubic in the size and
	// would leave the doubles past about 1e±102.
	const double unit = powerOfTwoScaleBeyondOrdinary(m.topLeftCorner<3, 3>().cwiseAbs().maxCoeff());
	const Eigen::Matrix3d b = m.topLeftCorner<3, 3>() * unit;
	const double det = b.determinant();
	const double cubeRoot = std::cbrt(std::abs(det));
	if (!std::isfinite(cubeRoot) || cubeRoot == 0.0)
		return std::nullopt;
	const double scale = cubeRoot / unit;
	const Eigen::Matrix3d normalised = b / cubeRoot;

	// Polar factor U·Vᵀ of the SVD: the orthogonal matrix nearest to B / s.
	const Svd3 svd = singularValueDecomposition(normalised);
	const Eigen::Matrix3d orthogonal = svd.u * svd.v.transpose();

	const double deviation = (normalised - orthogonal).cwiseAbs().maxCoeff();
	exact = det > 0.0 && deviation <= 1e-6;
	return ScaledIso3(Eigen::Vector3d::Zero(), orthogonal, m.topRightCorner<3, 1>(), scale);
}
}
