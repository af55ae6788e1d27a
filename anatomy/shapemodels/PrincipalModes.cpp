#include "anatomy/shapemodels/PrincipalModes.h"

#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>

namespace Kestrion::LinearShapeModel
{
void centreRows(Eigen::Ref<Eigen::MatrixXd> matrix)
{
	if (matrix.cols() == 0)
		return;
	const Eigen::VectorXd mean = matrix.rowwise().mean();
	matrix.colwise() -= mean;
}

ThinSvd thinSvd(Eigen::Ref<Eigen::MatrixXd> matrix, Eigen::Index count)
{
	const Eigen::Index rows = matrix.rows();
	const Eigen::Index cols = matrix.cols();
	count = std::clamp<Eigen::Index>(count, 0, std::min(rows, cols));
	ThinSvd out;
	if (rows == 0 || cols == 0)
	{
		out.u = Eigen::MatrixXd::Zero(rows, 0);
		return out;
	}
	if (rows >= 2 * cols)
	{
		// M = Q·R and R = Ur·S·Vᵀ give M = (Q·Ur)·S·Vᵀ; only the wanted columns of Ur meet Q.
		Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(matrix);
		const Eigen::MatrixXd r = qr.matrixQR().topRows(cols).triangularView<Eigen::Upper>();
		const Eigen::BDCSVD<Eigen::MatrixXd> svd(r, Eigen::ComputeThinU | Eigen::ComputeThinV);
		out.u = Eigen::MatrixXd::Zero(rows, count);
		out.u.topRows(cols) = svd.matrixU().leftCols(count);
		out.u.applyOnTheLeft(qr.householderQ());
		out.singularValues = svd.singularValues();
		return out;
	}
	const Eigen::BDCSVD<Eigen::MatrixXd> svd(matrix, Eigen::ComputeThinU | Eigen::ComputeThinV);
	out.u = svd.matrixU().leftCols(count);
	out.singularValues = svd.singularValues();
	return out;
}

Eigen::MatrixXd principalModes(Eigen::Ref<Eigen::MatrixXd> matrix, Eigen::Index count, Eigen::VectorXd* singularValues)
{
	ThinSvd svd = thinSvd(matrix, count);
	svd.u *= svd.singularValues.head(svd.u.cols()).asDiagonal();
	if (singularValues)
		*singularValues = std::move(svd.singularValues);
	return std::move(svd.u);
}
}
