#include "tests/support/LogCapture.h"
#include "host/lib/image/ExplicitIntensityMask.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Kestrion;

TEST(ExplicitIntensityMask, VoxelsPassWhereTheMaskImageOnItsOwnGridIsInRange)
{
	// The masked image: 6 voxels of 1 mm in a row, centres at x = −2.5 … 2.5.
	SharedImage image(ImageDescriptor(PixelType::Short, 6, 1, 1));
	// The mask image: 3 voxels of 2 mm shifted by +1 mm, centres at x = −1, 1, 3 with a mapping.
	ImageDescriptor layout(PixelType::UnsignedByte, 3, 1, 1);
	layout.setSpacing({2, 1, 1}, true);
	auto maskImage = std::make_unique<SharedImage>(layout);
	Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
	shift(0, 3) = 1.0;
	maskImage->setMatrixToWorld(shift);
	maskImage->setShiftScale(0.0, 10.0);  // stored 5, 10, 20 read as 0.5, 1, 2
	auto& stored = dynamic_cast<TypedImage<unsigned char>&>(*maskImage->mem());
	stored[0] = 5;
	stored[1] = 10;
	stored[2] = 20;
	ExplicitIntensityMask mask(image, std::move(maskImage));
	EXPECT_TRUE(mask.setIntensityRange(0.5f, 1.0f));
	const std::unique_ptr<SharedImage> explicitMask = mask.createExplicitMask();
	ASSERT_TRUE(explicitMask);
	EXPECT_TRUE(explicitMask->descriptorWorld().isApprox(image.descriptorWorld(), ImageDescriptorWorld::CompareDimensions |
		ImageDescriptorWorld::CompareSpacing | ImageDescriptorWorld::CompareMatrix));
	const auto& passes = dynamic_cast<const TypedImage<unsigned char>&>(*static_cast<const SharedImage&>(*explicitMask).mem());
	// −2.5 lies outside the mask grid; −1.5 … 1.5 read 0.5 and 1 (both ends count); 2.5 reads 2.
	std::vector<int> got;
	for (int x = 0; x < 6; ++x)
		got.push_back(passes.at(x, 0, 0));
	EXPECT_EQ(got, (std::vector<int>{0, 1, 1, 1, 1, 0}));
	EXPECT_EQ(mask.passingVoxels(), 4u);

	Log::ScopedCapture capture;
	EXPECT_FALSE(mask.setIntensityRange(2.0f, 1.0f));
	EXPECT_FALSE(mask.setIntensityRange(std::numeric_limits<float>::quiet_NaN(), 1.0f));
	EXPECT_EQ(mask.intensityRange(), std::make_pair(0.5f, 1.0f));
	EXPECT_EQ(capture.texts().size(), 2u);
}
