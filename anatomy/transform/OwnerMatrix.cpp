#include "anatomy/transform/OwnerMatrix.h"

#include "host/lib/math/PowerOfTwoScale.h"

#include <Eigen/LU>

#include <cmath>

namespace Kestrion::TransformHelpers
{
std::optional<Eigen::Matrix4d> ownerMatrix(const Eigen::Matrix4d* owner)
{
	if (!owner)
		return Eigen::Matrix4d::Identity();
	if (!owner->allFinite())
		return std::nullopt;
	return *owner;
}

std::optional<Eigen::Matrix4d> inverseOwnerMatrix(const Eigen::Matrix4d* owner)
{
	if (!owner)
		return Eigen::Matrix4d::Identity();
	if (!owner->allFinite())
		return std::nullopt;
	// The determinant is quartic in the entries: a scaled rotation past about 2^±340 would seem
	// singular. Rows and then columns far from 1 are brought near it by powers of two (exactly),
	// N = R·M·C, and inverse(M) = C·inverse(N)·R; ordinary matrices are inverted as given.
	Eigen::Vector4d rows, columns;
	for (int i = 0; i < 4; ++i)
		rows[i] = powerOfTwoScaleBeyondOrdinary(owner->row(i).cwiseAbs().maxCoeff());
	const Eigen::Matrix4d scaledRows = rows.asDiagonal() * *owner;
	for (int j = 0; j < 4; ++j)
		columns[j] = powerOfTwoScaleBeyondOrdinary(scaledRows.col(j).cwiseAbs().maxCoeff());
	const Eigen::Matrix4d balanced = scaledRows * columns.asDiagonal();
	const double det = balanced.determinant();
	if (!std::isfinite(det) || det == 0.0)
		return std::nullopt;
	Eigen::Matrix4d inverse = columns.asDiagonal() * balanced.inverse() * rows.asDiagonal();
	if (!inverse.allFinite())
		return std::nullopt;
	return inverse;
}
}
