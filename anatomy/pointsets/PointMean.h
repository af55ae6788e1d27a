#pragma once

#include <Eigen/Core>

namespace Kestrion::AnatomyPluginUtils
{
/// The mean of the columns, taken as an offset from the first one: copies of one point then have
/// exactly that point as their mean and centre to exactly zero. A plain mean of coordinates such as
/// 0.1 rounds, and the fits would read the rounding errors left by centring as a spread, with a
/// rotation and a scale of their own. No columns give zero.
template <typename Derived>
Eigen::Matrix<typename Derived::Scalar, Derived::RowsAtCompileTime, 1> pointMean(const Eigen::MatrixBase<Derived>& points)
{
	using Vector = Eigen::Matrix<typename Derived::Scalar, Derived::RowsAtCompileTime, 1>;
	if (points.cols() == 0)
		return Vector::Zero(points.rows());
	const Vector first = points.col(0);
	return first + (points.colwise() - first).rowwise().mean();
}
}
