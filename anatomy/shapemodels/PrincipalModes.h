#pragma once

#include <Eigen/Core>

/// The decomposition behind a linear shape model: centred sample displacements (one column per
/// sample) and their leading left singular vectors.
namespace Kestrion::LinearShapeModel
{
/// Subtracts from every row its mean over the columns.
void centreRows(Eigen::Ref<Eigen::MatrixXd> matrix);

struct ThinSvd
{
	/// The first `count` left singular vectors, one per column (rows × count).
	Eigen::MatrixXd u;
	/// All min(rows, cols) singular values, decreasing.
	Eigen::VectorXd singularValues;
};

/// Thin singular value decomposition by divide and conquer, keeping the first `count` left
/// singular vectors (clamped to 0 … min(rows, cols)). A tall matrix (rows ≥ 2·cols, the usual
/// 3V × samples) is first reduced by a Householder QR and R decomposed, which costs O(rows·cols²)
/// in blocked products instead of a bidiagonalisation of the whole matrix. `matrix` is used as
/// working space and overwritten. A matrix with an entry that is not finite, or whose singular
/// values are not, has no decomposition: no vectors and no singular values.
ThinSvd thinSvd(Eigen::Ref<Eigen::MatrixXd> matrix, Eigen::Index count);

/// The modes of a centred displacement matrix: column j is σⱼ times left singular vector j, for
/// j < min(count, rows, cols). Overwrites `matrix`.
Eigen::MatrixXd principalModes(Eigen::Ref<Eigen::MatrixXd> matrix, Eigen::Index count, Eigen::VectorXd* singularValues = nullptr);
}
