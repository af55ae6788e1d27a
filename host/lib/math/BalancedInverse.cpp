/*
 * Inverts a 4×4 matrix through a rescaled copy, then undoes the scaling, giving up wherever a
 * value stops being usable.
 */
#include "host/lib/math/BalancedInverse.h"

#include "host/lib/math/PowerOfTwoScale.h"

#include <Eigen/LU>

#include <cmath>

namespace Kestrion
{
std::optional<Eigen::Matrix4d> balancedInverse(const Eigen::Matrix4d& m)
{
	if (!m.allFinite())
		return std::nullopt;
	// N = R·M·C with diagonal powers of two, so inverse(M) = C·inverse(N)·R.
	Eigen::Vector4d rows, columns;
	for (int i = 0; i < 4; ++i)
		rows[i] = powerOfTwoScaleBeyondOrdinary(m.row(i).cwiseAbs().maxCoeff());
	const Eigen::Matrix4d scaledRows = rows.asDiagonal() * m;
	// Measured on the row-scaled matrix, so that columns correct only what the rows left over.
	for (int j = 0; j < 4; ++j)
		columns[j] = powerOfTwoScaleBeyondOrdinary(scaledRows.col(j).cwiseAbs().maxCoeff());
	const Eigen::Matrix4d balanced = scaledRows * columns.asDiagonal();
	const double det = balanced.determinant();
	if (!std::isfinite(det) || det == 0.0)
		return std::nullopt;
	Eigen::Matrix4d inverse = columns.asDiagonal() * balanced.inverse() * rows.asDiagonal();
	// Undoing the scales can still overflow: a diagonal entry of 1e-310 would need 1e310 in the
	// inverse.
	if (!inverse.allFinite())
		return std::nullopt;
	return inverse;
}
}
