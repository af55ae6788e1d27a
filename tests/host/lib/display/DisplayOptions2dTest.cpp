// The window and level an image set gets from its own intensities, or from settings.
#include "host/core/Properties.h"
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace Kestrion
{
namespace
{
// The window is the width of the range of original intensities and the level its middle. With a
// shift of 0 the original value is the stored one divided by the scale: stored 2 to 6 at scale 2
// means 1 to 3, so window 2 and level 2. NaN is left out of the range, and a single value still
// gets a window of 1.
TEST(DisplayOptions2d, SpanTheOriginalIntensitiesWithAFiniteWindow)
{
	// A range from -0.75 to 0.75 times this value is 1.5 times as wide as a double can hold, so
	// the window stops at the largest double. In the last row 1e10 / 1e-300 overflows as well, and
	// the result must still be finite.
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

TEST(DisplayOptions2d, SpanTheChannelThatSlicesShow)
{
	// Slices show the first channel: a second one of a wider range must not set the window.
	auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 3, 1, 1, 2));
	auto& values = static_cast<TypedImage<float>&>(*image->mem());
	for (int x = 0; x < 3; ++x)
	{
		// The first channel holds 0, 1, 2, giving window 2 and level 1; the second holds -500,
		// -400, -300.
		values.at(x, 0, 0, 0) = static_cast<float>(x);
		values.at(x, 0, 0, 1) = 100.0f * static_cast<float>(x) - 500.0f;
	}
	SharedImageSet set;
	set.add(image);
	const DisplayOptions2d options(set);
	EXPECT_EQ(options.window(), 2.0);
	EXPECT_EQ(options.level(), 1.0);
}

TEST(DisplayOptions2d, SettingsRefuseWhatSetWindowAndSetLevelRefuse)
{
	const struct
	{
		const char* key;
		double value;
	} refused[] = {{"window", 0.0}, {"window", -2.0}, {"window", NAN}, {"window", INFINITY}, {"level", NAN}, {"level", -INFINITY}};
	for (const auto& row : refused)
	{
		DisplayOptions2d options;
		// Starts from values that none of the rows contain, so a setting that got through would
		// show.
		options.setWindow(3.0);
		options.setLevel(1.0);
		Properties properties;
		properties.setParam(row.key, row.value);
		Log::ScopedCapture capture;
		options.configure(&properties);
		EXPECT_EQ(options.window(), 3.0) << row.key << " " << row.value;
		EXPECT_EQ(options.level(), 1.0) << row.key << " " << row.value;
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u) << row.key << " " << row.value;
	}
	DisplayOptions2d options;
	Properties properties;
	properties.setParam("window", 5.0);
	properties.setParam("level", -2.0);
	options.configure(&properties);
	EXPECT_EQ(options.window(), 5.0);
	EXPECT_EQ(options.level(), -2.0);
	// A copy keeps refusing.
	DisplayOptions2d copy(options);
	// The level of -2 is still among the properties and valid; only the window is refused, so the
	// copy keeps the 5 it took over.
	properties.setParam("window", -1.0);
	copy.configure(&properties);
	EXPECT_EQ(copy.window(), 5.0);
}
}
}
