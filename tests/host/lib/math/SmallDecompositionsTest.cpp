#include "host/lib/math/SmallDecompositions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kestrion;

namespace
{
template <typename Svd>
bool allNaN(const Svd& svd)
{
	return svd.u.array().isNaN().all() && svd.v.array().isNaN().all() && svd.singularValues.array().isNaN().all();
}
}

TEST(SmallDecompositions, NonFiniteMatricesGiveNaNNotLeftovers)
{
	// The solver stops at once on such input without writing its factors: they came back as
	// whatever the memory held, a finite "rotation" of zeros or the last call's factors.
	for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
	{
		SCOPED_TRACE(bad);
		Eigen::Matrix3d m3 = Eigen::Matrix3d::Identity();
		EXPECT_TRUE(singularValueDecomposition(m3).u.allFinite());
		m3(1, 2) = bad;
		EXPECT_TRUE(allNaN(singularValueDecomposition(m3)));
		Eigen::Matrix2d m2 = Eigen::Matrix2d::Identity();
		EXPECT_TRUE(singularValueDecomposition(m2).u.allFinite());
		m2(0, 1) = bad;
		EXPECT_TRUE(allNaN(singularValueDecomposition(m2)));
	}
}
