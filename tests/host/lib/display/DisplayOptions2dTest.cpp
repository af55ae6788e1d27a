// The window and level an image set gets from its own intensities.
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace Kestrion
{
namespace
{
TEST(DisplayOptions2d, SpanTheOriginalIntensitiesWithAFiniteWindow)
{
	const double huge = std::numeric_limits<double>::max();
	const struct
	{
		const char* what;
		std::vector<double> stored;
		double scale;
		double window;
		double level;
	} rows[] = {
		{"a range", {2.0, 6.0, NAN, 3.0}, 1.0, 4.0, 4.0},
		{"a range through a scale", {2.0, 6.0}, 2.0, 2.0, 2.0},
		{"one value", {3.0, 3.0}, 1.0, 1.0, 3.0},
		{"a range wider than the largest double", {-0.75 * huge, 0.75 * huge}, 1.0, huge, 0.0},
		{"original values beyond the doubles", {-1e10, 1e10}, 1e-300, 1.0, 0.5},
	};
	for (const auto& row : rows)
	{
		ImageDescriptor descriptor(PixelType::Double, static_cast<int>(row.stored.size()), 1, 1);
		ASSERT_TRUE(descriptor.setShiftScale(0.0, row.scale)) << row.what;
		auto image = std::make_shared<SharedImage>(descriptor);
		auto& values = static_cast<TypedImage<double>&>(*image->mem());
		for (std::size_t i = 0; i < row.stored.size(); ++i)
			values.at(static_cast<int>(i), 0, 0) = row.stored[i];
		SharedImageSet set;
		set.add(image);
		const DisplayOptions2d options(set);
		EXPECT_EQ(options.window(), row.window) << row.what;
		EXPECT_EQ(options.level(), row.level) << row.what;
	}
}
}
}
