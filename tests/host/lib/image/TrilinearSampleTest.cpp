/*
 * Checks that trilinear sampling weighs neighbouring voxels inside the image extent and refuses
 * positions outside it. A table pairs positions with expected results, and a loop samples channel
 * 0 for each, then channel 1 where the position lies inside.
 */
#include "host/lib/image/TrilinearSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kestrion;

namespace
{
struct SampleCase
{
	const char* what;
	Eigen::Vector3d pixel;
	bool inside;
	double value;
};
}

// A 2×2×1 image with two channels: channel 0 holds x + 2y, channel 1 ten times that.
TEST(TrilinearSample, InterpolatesInsideTheExtentAndRefusesOutside)
{
	ImageDescriptor d(PixelType::Short, 2, 2, 1, 2);
	const short elements[] = {0, 0, 1, 10, 2, 20, 3, 30};
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// Voxel centres sit at whole numbers, so between four centres (0 + 1 + 2 + 3) / 4 gives 1.5.
	const SampleCase cases[] = {
		{"voxel centre", {1, 0, 0}, true, 1.0},
		{"between four centres", {0.5, 0.5, 0}, true, 1.5},
		{"edge of the single slice", {0.25, 1.0, 0.5}, true, 2.25},
		{"border half voxel keeps the edge value", {1.4, -0.4, 0}, true, 1.0},
		{"on the extent's corner", {-0.5, -0.5, -0.5}, true, 0.0},
		{"beyond the extent in x", {1.6, 0, 0}, false, 0},
		{"beyond the single slice", {0, 0, 0.6}, false, 0},
		{"NaN position", {nan, 0, 0}, false, 0},
	};
	for (const SampleCase& c : cases)
	{
		// A refused sample must leave the output untouched, which this start value reveals.
		double value = -7.0;
		EXPECT_EQ(trilinearSample(elements, d, c.pixel, 0, value), c.inside) << c.what;
		EXPECT_DOUBLE_EQ(value, c.inside ? c.value : -7.0) << c.what;
		if (c.inside)
		{
			ASSERT_TRUE(trilinearSample(elements, d, c.pixel, 1, value));
			EXPECT_DOUBLE_EQ(value, 10.0 * c.value) << c.what << " (channel 1)";
		}
	}
}
