#pragma once

#include <Eigen/Core>

namespace Kestrion
{
/// Full singular value decomposition M = U·diag(σ)·Vᵀ of a small fixed-size matrix, σ descending.
/// The decompositions are compiled once here: each instantiation of Eigen's solvers costs tens of
/// seconds of compile time in every file that would otherwise make its own.
struct Svd3
{
	Eigen::Matrix3d u;
	Eigen::Vector3d singularValues;
	Eigen::Matrix3d v;
};
struct Svd2
{
	Eigen::Matrix2d u;
	Eigen::Vector2d singularValues;
	Eigen::Matrix2d v;
};
/// A matrix with a non-finite entry gives NaN in every factor.
Svd3 singularValueDecomposition(const Eigen::Matrix3d& m);
Svd2 singularValueDecomposition(const Eigen::Matrix2d& m);

/// Eigen-decomposition of a symmetric matrix (only its lower triangle is read): eigenvalues in
/// ascending order, eigenvectors as the matching columns. `ok` is false when the solver did not
/// converge (non-finite input).
struct SymmetricEigen3
{
	Eigen::Vector3d values;
	Eigen::Matrix3d vectors;
	bool ok = false;
};
struct SymmetricEigen4
{
	Eigen::Vector4d values;
	Eigen::Matrix4d vectors;
	bool ok = false;
};
SymmetricEigen3 symmetricEigenDecomposition(const Eigen::Matrix3d& m);
SymmetricEigen4 symmetricEigenDecomposition(const Eigen::Matrix4d& m);
}
