/*
 * Compares a thin SVD with an independent reference decomposition, and checks principal modes by
 * their properties: column norms equal to the singular values, descending order, and the direction
 * lost by centring. The matrix shapes vary so that different reduction paths are taken. Singular
 * vectors are compared only up to sign, because a decomposition may flip a left and right pair
 * together. Further cases cover NaN, infinity, entries near the top of the double range and a
 * matrix without columns.
 */
#include "anatomy/shapemodels/PrincipalModes.h"

#include <gtest/gtest.h>

#include <Eigen/SVD>

#include <cmath>
#include <limits>
#include <utility>

#ifdef KESTRION_HAVE_LAPACKE
#include <lapacke.h>
#endif

namespace Kestrion
{
namespace
{
struct Reference
{
	Eigen::MatrixXd u;
	Eigen::VectorXd singularValues;
};

/// The reference decomposition: LAPACK's dgesdd where it is installed, Eigen's one-sided Jacobi
/// otherwise.
Reference referenceSvd(const Eigen::MatrixXd& matrix)
{
	Reference out;
#ifdef KESTRION_HAVE_LAPACKE
	// dgesdd destroys its input, so it works on a copy and the caller's matrix stays as it was.
	Eigen::MatrixXd a = matrix;
	const lapack_int m = static_cast<lapack_int>(a.rows()), n = static_cast<lapack_int>(a.cols()), k = std::min(m, n);
	out.u.resize(m, k);
	out.singularValues.resize(k);
	Eigen::MatrixXd vt(k, n);
	// Job 'S' returns only the first k singular vectors on each side. The leading dimensions are
	// the row counts of the column-major arrays: m for a and u, k for vt.
	const lapack_int info = LAPACKE_dgesdd(LAPACK_COL_MAJOR, 'S', m, n, a.data(), m, out.singularValues.data(), out.u.data(), m, vt.data(), k);
	EXPECT_EQ(info, 0);
#else
	const Eigen::JacobiSVD<Eigen::MatrixXd> svd(matrix, Eigen::ComputeThinU | Eigen::ComputeThinV);
	out.u = svd.matrixU();
	out.singularValues = svd.singularValues();
#endif
	return out;
}

/// Columns of a and b agree up to sign.
void expectSameColumnsUpToSign(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, double tolerance)
{
	// A failed ASSERT leaves only this helper, not the calling test. Columns are not checked, so b
	// must have at least as many as a.
	ASSERT_EQ(a.rows(), b.rows());
	for (Eigen::Index j = 0; j < a.cols(); ++j)
	{
		// Matching unit columns have a dot product near 1 or -1, so its sign tells whether b's
		// column must be flipped.
		const double sign = a.col(j).dot(b.col(j)) < 0 ? -1.0 : 1.0;
		EXPECT_LT((a.col(j) - sign * b.col(j)).cwiseAbs().maxCoeff(), tolerance) << "column " << j;
	}
}

TEST(PrincipalModes, ThinSvdEqualsTheReferenceUpToSign)
{
	struct Case
	{
		Eigen::Index rows, cols, count;
	};
	// Tall (reduced by QR first), nearly square, wide, and more vectors asked for than exist.
	const Case cases[] = {{600, 20, 20}, {300, 40, 5}, {30, 20, 20}, {12, 25, 12}, {50, 8, 30}};
	// Eigen's Random draws from std::rand, so a fixed seed repeats the same matrices from run to
	// run.
	std::srand(7);
	for (const Case& c : cases)
	{
		// Distinct singular values, so that each vector is defined up to sign.
		const Eigen::Index k = std::min(c.rows, c.cols);
		// The Q factor of a random matrix, cut to k columns by the thin identity, gives
		// orthonormal columns.
		const Eigen::MatrixXd left = Eigen::MatrixXd::Random(c.rows, k).householderQr().householderQ() * Eigen::MatrixXd::Identity(c.rows, k);
		const Eigen::MatrixXd right = Eigen::MatrixXd::Random(c.cols, k).householderQr().householderQ() * Eigen::MatrixXd::Identity(c.cols, k);
		Eigen::VectorXd sigma(k);
		// For k = 20 the values fall from 100.1 to 5.1.
		for (Eigen::Index i = 0; i < k; ++i)
			sigma[i] = 100.0 / (1.0 + i) + 0.1;
		Eigen::MatrixXd matrix = left * sigma.asDiagonal() * right.transpose();
		const Reference reference = referenceSvd(matrix);

		const LinearShapeModel::ThinSvd svd = LinearShapeModel::thinSvd(matrix, c.count);
		// Asking for 30 vectors of a 50x8 matrix yields 8. The singular values are not cut: the
		// 300x40 case returns 5 vectors but is compared on all 40 values.
		const Eigen::Index kept = std::min(c.count, k);
		ASSERT_EQ(svd.u.cols(), kept) << c.rows << "x" << c.cols;
		EXPECT_LT((svd.singularValues - reference.singularValues).cwiseAbs().maxCoeff(), 1e-9) << c.rows << "x" << c.cols;
		expectSameColumnsUpToSign(svd.u, reference.u.leftCols(kept), 1e-9);
	}
}

TEST(PrincipalModes, ModesHaveTheNormOfTheirSingularValueAndCentringRemovesRowMeans)
{
	Eigen::MatrixXd matrix = Eigen::MatrixXd::Random(90, 12);
	// The offset shifts each row mean by 5/12, giving the centring a clear mean to remove.
	matrix.col(3) += Eigen::VectorXd::Constant(90, 5.0);
	LinearShapeModel::centreRows(matrix);
	EXPECT_LT(matrix.rowwise().sum().cwiseAbs().maxCoeff(), 1e-12);

	Eigen::VectorXd sigma;
	// Only four modes are requested, yet sigma receives all twelve singular values; the last check
	// reads sigma[11].
	const Eigen::MatrixXd modes = LinearShapeModel::principalModes(matrix, 4, &sigma);
	ASSERT_EQ(modes.cols(), 4);
	for (Eigen::Index j = 0; j < 4; ++j)
	{
		EXPECT_NEAR(modes.col(j).norm(), sigma[j], 1e-9 * sigma[0]);
		if (j > 0)
		{
			EXPECT_GE(sigma[j - 1], sigma[j]);
		}
	}
	// Twelve centred columns span at most eleven directions.
	EXPECT_LT(sigma[11], 1e-9 * sigma[0]);
}

TEST(PrincipalModes, EntriesNotFiniteGiveNoModesAndHugeOnesFiniteModes)
{
	// Small (one-sided Jacobi), wide and large enough for divide and conquer, tall (reduced first).
	const std::pair<Eigen::Index, Eigen::Index> shapes[] = {{12, 5}, {20, 18}, {60, 20}};
	for (const auto& [rows, cols] : shapes)
	{
		for (const double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
		{
			SCOPED_TRACE(::testing::Message() << rows << "x" << cols << " with " << value);
			Eigen::MatrixXd matrix = Eigen::MatrixXd::Random(rows, cols);
			matrix(rows / 2, cols / 2) = value;
			Eigen::VectorXd sigma;
			EXPECT_EQ(LinearShapeModel::principalModes(matrix, 3, &sigma).cols(), 0);
			EXPECT_EQ(sigma.size(), 0);
		}
		SCOPED_TRACE(::testing::Message() << rows << "x" << cols << " with a column of 1e300");
		Eigen::MatrixXd matrix = Eigen::MatrixXd::Random(rows, cols);
		// The square of 1e300 overflows a double, so a norm computed without scaling would become
		// infinite.
		matrix.col(1).setConstant(1e300);
		Eigen::VectorXd sigma;
		const Eigen::MatrixXd modes = LinearShapeModel::principalModes(matrix, 3, &sigma);
		ASSERT_EQ(modes.cols(), 3);
		EXPECT_TRUE(modes.allFinite());
		EXPECT_TRUE(sigma.allFinite());
		// The other entries lie in [-1, 1] and vanish beside this column, so the largest singular
		// value is the column's norm, about 3.46e300 for 12 rows.
		EXPECT_NEAR(sigma[0] / (1e300 * std::sqrt(static_cast<double>(rows))), 1.0, 1e-9);
		// stableNorm scales as it sums; a plain norm() would overflow here.
		EXPECT_NEAR(modes.col(0).stableNorm() / sigma[0], 1.0, 1e-9);
	}
}

TEST(PrincipalModes, EmptyMatricesGiveNoModes)
{
	Eigen::MatrixXd none(30, 0);
	LinearShapeModel::centreRows(none);
	EXPECT_EQ(LinearShapeModel::principalModes(none, 3).cols(), 0);
}
}
}
