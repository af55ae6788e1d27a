#include "host/lib/image/AffineInverse.h"

#include "host/lib/math/PowerOfTwoScale.h"

#include <Eigen/LU>

#include <cmath>

namespace Kestrion
{
bool invertAffineMatrix(const Eigen::Matrix4d& matrix, Eigen::Matrix4d& inverse)
{
	if (!matrix.allFinite() || matrix.row(3) != Eigen::RowVector4d(0.0, 0.0, 0.0, 1.0))
		return false;
	// A relative test: a scaled rotation of any size is fine, a flattened one is not. The linear
	// part is brought near 1 by a power of two first (exactly): its determinant is cubic in its
	// size and would leave the doubles past about 2^±341.
	const double scale = powerOfTwoScale(matrix.topLeftCorner<3, 3>().cwiseAbs().maxCoeff());
	const Eigen::Matrix3d linear = matrix.topLeftCorner<3, 3>() * scale;
	const double norm = linear.norm();
	const double det = linear.determinant();
	if (!(norm > 0.0) || !std::isfinite(det) || std::abs(det) <= 1e-12 * norm * norm * norm)
		return false;
	const Eigen::Matrix3d linearInverse = linear.inverse() * scale;
	inverse.setIdentity();
	inverse.topLeftCorner<3, 3>() = linearInverse;
	inverse.topRightCorner<3, 1>() = -linearInverse * matrix.topRightCorner<3, 1>();
	return inverse.allFinite();
}
}
