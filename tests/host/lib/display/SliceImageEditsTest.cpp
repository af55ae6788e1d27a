// A slice view shows its image's elements as they are now, wherever they were last written.
#include "host/gl/Texture.h"
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "tests/support/RequireGl.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace Kestrion
{
namespace
{
/// The red bytes of a view fitted to a 4 x 4 image that shows 0 as black and 1 as white.
struct ShownImage
{
	// The slice is given the addresses of the set and the options. The view is declared last and
	// so destroyed first, while both still exist.
	SharedImageSet set;
	std::shared_ptr<SharedImage> image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 4, 4, 1));
	DisplayOptions2d options;
	GlSliceView view{false};
	ShownImage()
	{
		set.add(image);
		// Window 1 around level 0.5 spans 0 to 1, so a voxel of 0 gives byte 0 and one of 1 gives
		// 255.
		options.setWindow(1.0);
		options.setLevel(0.5);
		view.fitToImage(*image);
		view.slice().setData({{&set, &options}});
	}
	int brightest()
	{
		const std::vector<std::uint8_t> rgba = view.render();
		int out = 0;
		// Pixels are four bytes, red first. A picture without pixels would give 0 too, which the
		// 255 expected after a write rules out.
		for (std::size_t i = 0; i < rgba.size(); i += 4)
			out = std::max<int>(out, rgba[i]);
		return out;
	}
};

TEST(SliceImageEdits, WritesInMemoryOrOnTheGpuShowInTheNextPicture)
{
	KESTRION_REQUIRE_GL();
	const std::vector<float> ones(16, 1.0f);
	const struct
	{
		const char* where;
		std::function<bool(SharedImage&)> write;
	} rows[] = {
		{"in memory",
			[&](SharedImage& image) {
				auto* memory = dynamic_cast<TypedImage<float>*>(image.mem());
				if (!memory)
					return false;
				std::copy(ones.begin(), ones.end(), memory->pointer());
				// The copy went through a bare pointer, which the image cannot notice; this call
				// tells it that its memory changed.
				image.setDirtyMem();
				return true;
			}},
		{"on the GPU",
			[&](SharedImage& image) {
				const std::shared_ptr<GlImage> gpu = image.gl();
				if (!gpu || !gpu->texture().upload(ones.data(), GL_FLOAT, 1))
					return false;
				image.setDirtyGl();
				return true;
			}},
	};
	for (const auto& row : rows)
	{
		// A new image for each row, as the one before is already white.
		ShownImage shown;
		ASSERT_EQ(shown.brightest(), 0) << row.where;
		ASSERT_TRUE(row.write(*shown.image)) << row.where;
		EXPECT_EQ(shown.brightest(), 255) << row.where;
	}
}
}
}
