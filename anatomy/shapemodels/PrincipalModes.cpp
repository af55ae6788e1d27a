#include "anatomy/shapemodels/PrincipalModes.h"

#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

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
	out.u = Eigen::MatrixXd::Zero(rows, 0);
	if (rows == 0 || cols == 0)
		return out;
	// The library reports an entry that is not finite only through info() and leaves its results
	// unwritten then. Huge entries would overflow the reduction below: it works on the matrix scaled
	// by a power of two to entries of at most 1, which changes no digit of the result.
	const double largest = matrix.cwiseAbs().maxCoeff<Eigen::PropagateNaN>();
	if (!std::isfinite(largest))
		return out;
	int exponent = 0;
	std::frexp(largest, &exponent);
	matrix *= std::ldexp(1.0, -exponent);
	const auto finish = [&](const Eigen::BDCSVD<Eigen::MatrixXd>& svd) {
		if (svd.info() != Eigen::Success)
			return false;
		out.singularValues = std::ldexp(1.0, exponent) * svd.singularValues();
		return out.singularValues.allFinite();
	};
	const auto refused = [&] {
		out.u = Eigen::MatrixXd::Zero(rows, 0);
		out.singularValues = Eigen::VectorXd();
		return out;
	};
	if (rows >= 2 * cols)
	{
		// M = Q·R and R = Ur·S·Vᵀ give M = (Q·Ur)·S·Vᵀ; only the wanted columns of Ur meet Q.
		Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(matrix);
		const Eigen::MatrixXd r = qr.matrixQR().topRows(cols).triangularView<Eigen::Upper>();
		const Eigen::BDCSVD<Eigen::MatrixXd> svd(r, Eigen::ComputeThinU | Eigen::ComputeThinV);
		if (!finish(svd))
			return refused();
		out.u = Eigen::MatrixXd::Zero(rows, count);
		out.u.topRows(cols) = svd.matrixU().leftCols(count);
		out.u.applyOnTheLeft(qr.householderQ());
		return out;
	}
	const Eigen::BDCSVD<Eigen::MatrixXd> svd(matrix, Eigen::ComputeThinU | Eigen::ComputeThinV);
	if (!finish(svd))
		return refused();
	out.u = svd.matrixU().leftCols(count);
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
