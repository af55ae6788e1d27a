#include "host/lib/math/SmallDecompositions.h"

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include <limits>

namespace Kestrion
{
namespace
{
template <typename Result, typename Matrix>
Result svd(const Matrix& m)
{
	// Two-sided Jacobi: exact to rounding for small matrices (Eigen's divide-and-conquer solver
	// hands matrices this small to it as well).
	const Eigen::JacobiSVD<Matrix> solver(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
	// On a non-finite matrix the solver stops before it writes its factors: hand out NaN rather
	// than whatever they held, which could pass for a rotation.
	if (solver.info() != Eigen::Success)
	{
		const double nan = std::numeric_limits<double>::quiet_NaN();
		return {Matrix::Constant(nan), decltype(Result::singularValues)::Constant(nan), Matrix::Constant(nan)};
	}
	return {solver.matrixU(), solver.singularValues(), solver.matrixV()};
}

template <typename Result, typename Matrix>
Result symmetricEigen(const Matrix& m)
{
	const Eigen::SelfAdjointEigenSolver<Matrix> solver(m);
	return {solver.eigenvalues(), solver.eigenvectors(), solver.info() == Eigen::Success};
}
}

Svd3 singularValueDecomposition(const Eigen::Matrix3d& m) { return svd<Svd3>(m); }
Svd2 singularValueDecomposition(const Eigen::Matrix2d& m) { return svd<Svd2>(m); }
SymmetricEigen3 symmetricEigenDecomposition(const Eigen::Matrix3d& m) { return symmetricEigen<SymmetricEigen3>(m); }
SymmetricEigen4 symmetricEigenDecomposition(const Eigen::Matrix4d& m) { return symmetricEigen<SymmetricEigen4>(m); }
}
