/*
 * Checks that a combined wrapper lays the values of its parts end to end in the order they were
 * added, and that writing through a clone reaches the variables that were wrapped.
 */
#include "host/lib/optimization/CombinedParameterWrapper.h"
#include "host/lib/optimization/ScalarParameterWrapper.h"

#include <gtest/gtest.h>

using namespace Kestrion;

TEST(ParameterWrapper, CombinedWrapperConcatenatesClonesInOrderAndNamesThrough)
{
	double s = 2.0;
	std::vector<double> v{1.0, 2.0, 3.0};
	CombinedParameterWrapper combined;
	{
		// Both wrappers end with this block, so the combined one must work from clones of its own;
		// the wrapped variables live on.
		ScalarParameterWrapper<double> ws(s, "s");
		ScalarParameterWrapper<std::vector<double>> wv(v, "Shape Model");
		combined.addParamWrapper(ws);
		combined.addParamWrapper(wv);
	}
	ASSERT_EQ(combined.dim(), 4);
	double x[4];
	combined.serialize(x);
	EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{2, 1, 2, 3}));
	const double y[4] = {5, 6, 7, 8};
	combined.clone()->deserialize(y);
	EXPECT_EQ(s, 5.0);
	EXPECT_EQ(v, (std::vector<double>{6, 7, 8}));
	EXPECT_EQ(combined.name(0), "s");
	// Index 3 less the one scalar leaves element 2 of the vector.
	EXPECT_EQ(combined.name(3), "Shape Model 2");
	EXPECT_EQ(combined.name(4), "Invalid Parameter(!)");
	EXPECT_EQ(combined.name(-1), "Invalid Parameter(!)");
	// A vector that grows changes the dimension.
	v.push_back(9.0);
	EXPECT_EQ(combined.dim(), 5);
}

