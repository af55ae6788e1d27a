/*
 * Splits a two-frame, three-channel image set and checks that each channel becomes a set of its
 * own, with both frames, the name extended by the channel number, and modality, spacing, shift and
 * matrix carried over. A second set, whose frames have different channel counts, must be refused
 * with a logged reason.
 */
#include "tests/support/LogCapture.h"
#include "host/lib/algorithm/SplitChannelsAlgorithm.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"

#include <gtest/gtest.h>

using namespace Kestrion;

TEST(SplitChannels, OneSetPerChannelWithEveryFrame)
{
	SharedImageSet set;
	set.setName("rgb");
	set.setModality(Data::UltrasoundModality);
	ImageDescriptor d(PixelType::UnsignedShort, 2, 1, 1, 3);
	d.setSpacing(Eigen::Vector3d(2, 3, 4), true);
	d.setShiftScale(1, 2);
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	moved(1, 3) = 9;
	for (int f = 0; f < 2; ++f)
	{
		auto image = std::make_shared<SharedImage>(d);
		auto& v = dynamic_cast<TypedImage<unsigned short>&>(*image->mem());
		// Each frame has 2 pixels of 3 channels, so frame f holds 100 * f to 100 * f + 5 and a
		// value tells which frame, pixel and channel it came from.
		for (std::uint64_t i = 0; i < v.size(); ++i)
			v[i] = static_cast<unsigned short>(100 * f + i);
		image->setMatrixToWorld(moved);
		set.add(image);
	}
	SplitChannelsAlgorithm algorithm(&set);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	const auto sets = algorithm.takeOutput().extractAllImages();
	ASSERT_EQ(sets.size(), 3u);
	for (int c = 0; c < 3; ++c)
	{
		const SharedImageSet& channel = *sets[static_cast<std::size_t>(c)];
		EXPECT_EQ(channel.name(), "rgb channel " + std::to_string(c));
		EXPECT_EQ(channel.modality(), Data::UltrasoundModality);
		ASSERT_EQ(channel.size(), 2);
		for (int f = 0; f < 2; ++f)
		{
			const SharedImage& image = *channel.get(f);
			EXPECT_EQ(image.descriptor().channels(), 1);
			EXPECT_EQ(image.descriptor().shift(), 1);
			EXPECT_EQ(image.descriptor().spacing(), Eigen::Vector3d(2, 3, 4));
			EXPECT_EQ(image.matrixToWorld(), moved);
			const auto& v = dynamic_cast<const TypedImage<unsigned short>&>(*image.mem());
			EXPECT_EQ(v[0], 100 * f + c);
			// Channels are interleaved, so the second pixel starts at index 3: for frame 1 and
			// channel 2 the two values are 102 and 105.
			EXPECT_EQ(v[1], 100 * f + 3 + c);
		}
	}

	// Two channels in the first frame and one in the second: the second has nothing to give to a
	// set for channel 1.
	SharedImageSet mixed;
	mixed.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 1, 1, 1, 2)));
	mixed.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 1, 1, 1, 1)));
	Log::ScopedCapture capture;
	SplitChannelsAlgorithm refused(&mixed);
	refused.compute();
	EXPECT_EQ(refused.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to split the channels: the frames differ in their channel counts"});
}
