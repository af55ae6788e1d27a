/*
 * Pads a tiny two-channel image and checks each resulting voxel against a formula rather than a
 * stored table. One test enlarges the same source with zeros and then with clamped edge values,
 * and another confirms that bad arguments give a null image and a logged reason. The source counts
 * up from 1, so a zero in the result can only be padding.
 */
#include "tests/support/LogCapture.h"
#include "host/lib/image/CreatePadded.h"
#include "host/lib/image/TypedImage.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using ImageProcessing::createPadded;
using ImageProcessing::PaddingMode;

namespace
{
std::unique_ptr<TypedImage<short>> twoByTwo()
{
	// The eight interleaved elements become 1 to 8; voxel (1, 1), channel 1, holds (1·2 + 1)·2 + 1
	// + 1 = 8.
	ImageDescriptor d(PixelType::Short, 2, 2, 1, 2);
	d.setSpacing(Eigen::Vector3d(0.5, 2, 3), true);
	d.setShiftScale(10, 2);
	auto image = TypedImage<short>::create(d);
	for (std::uint64_t i = 0; i < image->size(); ++i)
		(*image)[i] = static_cast<short>(i + 1);
	return image;
}
}

TEST(CreatePadded, EnlargesEachAxisByItsMarginsWithZerosOrEdgeValues)
{
	const auto image = twoByTwo();
	// Margins before and after add to each axis: 1+2+0 = 3, 0+2+2 = 4 and 1+1+1 = 3.
	const auto zero = createPadded(*image, PaddingMode::Zero, {1, 0, 1}, {0, 2, 1}, true);
	ASSERT_NE(zero, nullptr);
	EXPECT_EQ(zero->descriptor().dimensions(), Eigen::Vector3i(3, 4, 3));
	EXPECT_EQ(zero->descriptor().channels(), 2);
	EXPECT_EQ(zero->descriptor().spacing(), Eigen::Vector3d(0.5, 2, 3));
	EXPECT_EQ(zero->descriptor().shift(), 10);
	EXPECT_EQ(zero->descriptor().scale(), 2);
	const auto& z = static_cast<const TypedImage<short>&>(*zero);
	// The source sits at offset (1, 0, 1): voxel (x, y) of it, channel c, holds (y·2 + x)·2 + c + 1.
	for (int y = 0; y < 4; ++y)
		for (int x = 0; x < 3; ++x)
			for (int c = 0; c < 2; ++c)
			{
				const bool inside = x >= 1 && y < 2;
				EXPECT_EQ(z.at(x, y, 1, c), inside ? (y * 2 + x - 1) * 2 + c + 1 : 0) << x << y << c;
				EXPECT_EQ(z.at(x, y, 0, c), 0);
				EXPECT_EQ(z.at(x, y, 2, c), 0);
			}

	const auto clamped = createPadded(*image, PaddingMode::Clamp, {1, 1, 0}, {1, 0, 1}, false);
	ASSERT_NE(clamped, nullptr);
	EXPECT_FALSE(clamped->descriptor().isMetric());
	const auto& k = static_cast<const TypedImage<short>&>(*clamped);
	for (int zz = 0; zz < 2; ++zz)
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 4; ++x)
			{
				// Output x = 0, 1, 2, 3 reads source x = 0, 0, 1, 1; both output slices repeat the
				// single source slice.
				const int sx = std::clamp(x - 1, 0, 1), sy = std::clamp(y - 1, 0, 1);
				EXPECT_EQ(k.at(x, y, zz, 1), (sy * 2 + sx) * 2 + 2);
			}
}

TEST(CreatePadded, RefusesNegativeMarginsAndUnknownModes)
{
	Log::ScopedCapture capture;
	EXPECT_EQ(createPadded(*twoByTwo(), PaddingMode::Zero, {0, -1, 0}, {0, 0, 0}, true), nullptr);
	EXPECT_EQ(createPadded(*twoByTwo(), static_cast<PaddingMode>(2), {0, 1, 0}, {0, 0, 0}, true), nullptr);
	EXPECT_EQ(capture.texts(Log::Error),
		(std::vector<std::string>{"Failed to pad the image: negative margin", "Failed to pad the image: unknown padding mode 2"}));
}
