/*
 * Checks the operations that read an image's elements as floats: resampling and channel splitting.
 * A death test runs them in a child process whose address space is capped, so that failed
 * allocations must come back as empty results with logged reasons. The other test checks that
 * spacing and its metric flag survive both operations.
 */
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "host/lib/image/FloatVolume.h"
#include "host/lib/image/SharedImage.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Kestrion;

namespace
{
/// With 128 MB to spare, resamples and splits a 64 MB byte image, whose values as floats take
/// 256 MB, and resamples a small image onto a grid of as many floats; ends the process with 0
/// when each was refused with its reason.
[[noreturn]] void readAsFloatsWithLittleMemoryLeft(const SharedImage& large, const SharedImage& small)
{
	ImageDescriptorWorld grid(ImageDescriptor(PixelType::Float, 1024, 1024, 64, 1));
	Log::ScopedCapture capture;
	// The cap comes after both images and the log capture exist, so the refusals concern the float
	// buffers: 1024·1024·64 elements of 4 bytes are 256 MB against 128 MB.
	Testing::capAddressSpace(std::uint64_t(128) << 20);
	const bool resampled = resampleImage(large, large.descriptorWorld()) != nullptr;
	const bool split = !splitChannels(large).empty();
	const bool enlarged = resampleImage(small, grid) != nullptr;
	// The read failure is expected twice, from resampling and from splitting the large image; only
	// resampling adds a second message. The small image can be read, so its error names the target
	// grid.
	const std::string values = "Out of memory reading the 67108864 elements of an image as floats";
	const std::vector<std::string> errors{values, "Failed to resample image: its elements cannot be read", values,
		"Failed to resample image: out of memory for the 1024x1024x64 grid"};
	std::_Exit(!resampled && !split && !enlarged && capture.texts(Log::Error) == errors ? 0 : 1);
}
}

TEST(FloatVolumeDeathTest, ImagesWhoseValuesAsFloatsDoNotFitInMemoryAreRefused)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	const SharedImage large(ImageDescriptor(PixelType::UnsignedByte, 1024, 1024, 64, 1));
	const SharedImage small(ImageDescriptor(PixelType::Float, 2, 2, 2, 1));
	ASSERT_NE(large.mem(), nullptr);
	ASSERT_NE(small.mem(), nullptr);
	// The threadsafe style runs the test binary anew for the child, which builds its own images
	// before it reaches the capped function.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(readAsFloatsWithLittleMemoryLeft(large, small), ::testing::ExitedWithCode(0), "");
}

TEST(FloatVolume, SplitAndResampledImagesKeepWhetherTheirSpacingIsInMillimetres)
{
	for (const bool metric : {false, true})
	{
		SCOPED_TRACE(metric);
		ImageDescriptor layout(PixelType::Short, 3, 2, 2, 2);
		layout.setSpacing(Eigen::Vector3d(1.0, 1.0, 2.0), metric);
		layout.setShiftScale(4.0, 0.5);
		const SharedImage image(layout);
		ASSERT_NE(image.mem(), nullptr);
		const std::vector<std::unique_ptr<SharedImage>> channels = splitChannels(image);
		ASSERT_EQ(channels.size(), 2u);
		for (const auto& channel : channels)
		{
			EXPECT_EQ(channel->descriptor().spacing(), layout.spacing());
			EXPECT_EQ(channel->descriptor().isMetric(), metric);
		}
		// Resampling onto the image's own grid should leave the spacing exactly equal, hence no
		// tolerance.
		const std::unique_ptr<SharedImage> resampled = resampleImage(image, image.descriptorWorld());
		ASSERT_NE(resampled, nullptr);
		EXPECT_EQ(resampled->descriptor().spacing(), layout.spacing());
		EXPECT_EQ(resampled->descriptor().isMetric(), metric);
	}
}
