// What a slice view makes of its layer's window and level: every finite window the options
// hold maps the intensities from black to white, whatever single precision on the GPU holds,
// the image's own mapping to original intensities included.
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace Kestrion
{
namespace
{
TEST(SliceWindow, EveryFiniteWindowMapsItsRangeFromBlackToWhite)
{
	KESTRION_REQUIRE_GL();
	const struct
	{
		const char* what;
		std::vector<double> values;
		/// Window and level set; none for those made from the intensities.
		std::optional<std::pair<double, double>> windowLevel;
		std::vector<int> grays;
		/// The image's shift and scale.
		std::pair<double, double> mapping = {0.0, 1.0};
		PixelType type = PixelType::Float;
	} rows[] = {
		{"a plain window", {0.0f, 1.0f, 2.0f}, std::make_pair(2.0, 1.0), {0, 128, 255}},
		{"the whole float range, wider than a float", {-3e38f, 0.0f, 3e38f}, std::nullopt, {0, 128, 255}},
		{"a window narrower than the smallest float", {0.25f, 0.75f}, std::make_pair(1e-300, 0.5), {0, 255}},
		{"originals beyond the floats", {0.0f, 1.0f, 2.0f}, std::nullopt, {0, 128, 255}, {0.0, 1e-300}},
		{"originals below the smallest float", {0.0f, 1.0f, 2.0f}, std::nullopt, {0, 128, 255}, {0.0, 1e300}},
		{"a shift beyond the floats", {0.0f, 1.0f, 2.0f}, std::make_pair(4.0, -1e300), {128, 191, 255}, {1e300, 1.0}},
		{"stored doubles beyond the floats", {0.0, 1e300, 2e300}, std::nullopt, {0, 128, 255}, {0.0, 1.0}, PixelType::Double},
		{"stored doubles below the smallest float", {0.0, 1e-300, 2e-300}, std::nullopt, {0, 128, 255}, {0.0, 1.0}, PixelType::Double},
		{"stored doubles beyond the floats, scaled", {-1e300, 1e300}, std::make_pair(4.0, 0.0), {64, 191}, {0.0, 1e300},
			PixelType::Double},
	};
	for (const auto& row : rows)
	{
		auto image = std::make_shared<SharedImage>(ImageDescriptor(row.type, static_cast<int>(row.values.size()), 1, 1));
		ASSERT_TRUE(image->setShiftScale(row.mapping.first, row.mapping.second));
		for (std::size_t i = 0; i < row.values.size(); ++i)
		{
			if (row.type == PixelType::Double)
				static_cast<TypedImage<double>&>(*image->mem()).at(static_cast<int>(i), 0, 0) = row.values[i];
			else
				static_cast<TypedImage<float>&>(*image->mem()).at(static_cast<int>(i), 0, 0) = static_cast<float>(row.values[i]);
		}
		SharedImageSet set;
		set.add(image);
		DisplayOptions2d options(set);
		if (row.windowLevel)
		{
			options.setWindow(row.windowLevel->first);
			options.setLevel(row.windowLevel->second);
		}
		GlSliceView view(false);
		view.fitToImage(*image);
		view.slice().setData({{&set, &options}});
		const std::vector<std::uint8_t> rgba = view.render();
		ASSERT_EQ(rgba.size(), 4 * row.values.size()) << row.what;
		for (std::size_t i = 0; i < row.grays.size(); ++i)
			EXPECT_NEAR(rgba[4 * i], row.grays[i], 1) << row.what << ", voxel " << i;
	}
}
}
}
