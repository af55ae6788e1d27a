// How a slice view puts its image on the GPU: the first channel of every slice, and no more
// memory than a slice takes beside the image.
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/RequireGl.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace Kestrion
{
namespace
{
TEST(SliceTexture, EverySliceOfAVolumeShowsItsOwnFirstChannel)
{
	KESTRION_REQUIRE_GL();
	// 2 x 2 x 3 bytes of two channels: the first holds 40 times the slice index, the second 255.
	auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, 2, 2, 3, 2));
	auto& values = static_cast<TypedImage<std::uint8_t>&>(*image->mem());
	for (int z = 0; z < 3; ++z)
		for (int y = 0; y < 2; ++y)
			for (int x = 0; x < 2; ++x)
			{
				values.at(x, y, z, 0) = static_cast<std::uint8_t>(40 * z);
				values.at(x, y, z, 1) = 255;
			}
	SharedImageSet set;
	set.add(image);
	DisplayOptions2d options;
	options.setWindow(255.0);
	options.setLevel(127.5);
	GlSliceView view(true);
	view.setSize(4, 4);
	view.slice().setData({{&set, &options}});
	for (int z = 0; z < 3; ++z)
	{
		// Voxel centres lie at z - 1 mm; the view shows the middle of the volume's plane.
		view.slice().setOrientation(GlSlice::Orientation::Axial, Eigen::Vector3d(0, 0, z - 1.0), 1.0);
		const std::vector<std::uint8_t> rgba = view.render();
		ASSERT_EQ(rgba.size(), 64u);
		EXPECT_NEAR(rgba[4 * 5], 40 * z, 1) << z;
	}
}

/// Shows an image of bytes with `extraBytes` of memory left and ends the process: 0 when the
/// view drew and named the image it left out.
[[noreturn]] void showWithLittleMemoryLeft(const Eigen::Vector3i& dims, std::uint64_t extraBytes)
{
	SharedImageSet set;
	set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, dims.x(), dims.y(), dims.z())));
	set.setName("large");
	GlSliceView view(dims.z() > 1);
	view.setSize(8, 8);
	view.slice().setOrientation(GlSlice::Orientation::Axial, Eigen::Vector3d::Zero(), 10.0);
	view.slice().setData({{&set, nullptr}});
	if (!set.get()->mem())
		_exit(2);
	Testing::capAddressSpace(extraBytes);
	const bool drawn = !view.render().empty();
	const std::vector<std::string> failures{fmt::format("the image 'large' of {} x {} x {} voxels could not be allocated as a texture",
		dims.x(), dims.y(), dims.z())};
	_exit(drawn && view.drawFailures() == failures ? 0 : 1);
}

TEST(SliceTextureDeathTest, AVolumeTheGpuCannotHoldIsRefusedBeforeAnyCopyOfIt)
{
	KESTRION_REQUIRE_GL();
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// 64 MB of bytes, whose float texture (256 MB) does not fit in the 128 MB left.
	EXPECT_EXIT(showWithLittleMemoryLeft({2048, 2048, 16}, std::uint64_t(128) << 20), ::testing::ExitedWithCode(0), "");
}

TEST(SliceTextureDeathTest, AnImageWhoseSliceOfFloatsDoesNotFitBesideItsTextureIsNamed)
{
	KESTRION_REQUIRE_GL();
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// One slice of 32 MB of bytes: its texture of floats (128 MB) fits in the 192 MB left, the
	// slice of floats that fills it (128 MB more) does not.
	EXPECT_EXIT(showWithLittleMemoryLeft({8192, 4096, 1}, std::uint64_t(192) << 20), ::testing::ExitedWithCode(0), "");
}
}
}
