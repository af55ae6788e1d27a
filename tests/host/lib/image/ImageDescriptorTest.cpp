/*
 * Checks the arithmetic and validation of the image descriptor, which needs no pixel memory for
 * most of this. The tests cover the mapping between voxel and image coordinates, the interleaved
 * element index, the intensity mapping and the limits enforced before allocation. Setters and
 * MemImage::create() share one contract: bad input is refused with one logged error, and a refused
 * setter leaves the descriptor as it was. Many expectations are derived from the fixture of 4x3x2
 * voxels with two channels.
 */
#include "ImageFixtures.h"

#include "tests/support/LogCapture.h"
#include "host/lib/image/MemImage.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

using namespace Kestrion;
using Testing::fixtureDescriptor;

TEST(ImageDescriptor, VoxelCentresAndCornersFollowTheCentredConvention)
{
	const ImageDescriptor d = fixtureDescriptor();
	EXPECT_EQ(d.dimension(), 3);
	// The extent counts whole voxels: 4·0.5 = 2, 3·1.25 = 3.75 and 2·3 = 6.
	EXPECT_TRUE(d.extent().isApprox(Eigen::Vector3d(2.0, 3.75, 6.0)));

	struct Case
	{
		Eigen::Vector3d pixel;
		Eigen::Vector3d image;
	};
	// Each axis follows (pixel − (n − 1)/2)·spacing. For x = 3 of 4 voxels that is (3 − 1.5)·0.5 =
	// 0.75, while the corner at 3.5 gives 1, half a voxel further out.
	const Case cases[] = {
		{{0, 0, 0}, {-0.75, -1.25, -1.5}},      // first voxel centre
		{{3, 2, 1}, {0.75, 1.25, 1.5}},         // last voxel centre
		{{1.5, 1, 0.5}, {0, 0, 0}},             // grid centre is the origin
		{{-0.5, -0.5, -0.5}, {-1, -1.875, -3}}, // corner = −extent/2
		{{3.5, 2.5, 1.5}, {1, 1.875, 3}},       // corner = +extent/2
	};
	// The matrices are checked on the same points as the direct functions, so the two ways of
	// converting cannot drift apart.
	const Eigen::Matrix4d toImage = d.pixelToImageMatrix();
	const Eigen::Matrix4d toPixel = d.imageToPixelMatrix();
	for (const Case& c : cases)
	{
		EXPECT_LT((d.pixelToImage(c.pixel) - c.image).norm(), 1e-12) << c.pixel.transpose();
		EXPECT_LT((d.imageToPixel(c.image) - c.pixel).norm(), 1e-12);
		EXPECT_LT((Testing::apply(toImage, c.pixel) - c.image).norm(), 1e-12);
		EXPECT_LT((Testing::apply(toPixel, c.image) - c.pixel).norm(), 1e-12);
	}
}

TEST(ImageDescriptor, SingleSliceImageIsTwoDimensionalWithZeroZ)
{
	ImageDescriptor d(PixelType::UnsignedByte, 5, 4, 1, 1);
	// The spacing of 7 along z must have no effect: the only slice is its own centre, so z is (0 −
	// 0)·7 = 0 exactly.
	d.setSpacing(Eigen::Vector3d(1.0, 1.0, 7.0), true);
	EXPECT_EQ(d.dimension(), 2);
	EXPECT_EQ(d.pixelToImage(Eigen::Vector3d(2, 3, 0)).z(), 0.0);
	EXPECT_EQ(ImageDescriptor(PixelType::UnsignedByte, 5, 4, 2, 1).dimension(), 3);
}

TEST(ImageDescriptor, IndexAndCoordCoverTheInterleavedLayout)
{
	const ImageDescriptor d = fixtureDescriptor();
	EXPECT_EQ(d.numberOfVoxels(), 24u);
	EXPECT_EQ(d.numberOfElements(), 48u);
	EXPECT_EQ(d.byteSize(), 192u);
	// 48 distinct unsigned indices with a maximum of 47 mean that every element is reached once,
	// without gaps.
	std::set<std::uint64_t> seen;
	for (int z = 0; z < 2; ++z)
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 4; ++x)
				for (int c = 0; c < 2; ++c)
				{
					const std::uint64_t i = d.index(x, y, z, c);
					// Channels run fastest, then x, y and z. The last element (3, 2, 1, 1) gives
					// ((1·3 + 2)·4 + 3)·2 + 1 = 47.
					EXPECT_EQ(i, static_cast<std::uint64_t>(((z * 3 + y) * 4 + x) * 2 + c));
					EXPECT_EQ(d.coord(i), Eigen::Vector4i(x, y, z, c));
					seen.insert(i);
				}
	EXPECT_EQ(seen.size(), 48u);
	EXPECT_EQ(*seen.rbegin(), 47u);
	// A default descriptor has no layout to split an index by, and answers with zeros.
	EXPECT_EQ(ImageDescriptor().coord(5), Eigen::Vector4i::Zero());
}

TEST(ImageDescriptor, IndicesBeyondThirtyTwoBitsAreExact)
{
	// Never allocated: 6·10^10 elements.
	const ImageDescriptor d(PixelType::UnsignedByte, 100000, 100000, 3, 2);
	const std::uint64_t elements = 60000000000ull;
	EXPECT_EQ(d.numberOfElements(), elements);
	EXPECT_EQ(d.index(99999, 99999, 2, 1), elements - 1);
	// One slice holds 10^10 voxels of two channels, so slice 1 starts at 2·10^10, which a 32-bit
	// intermediate result would wrap.
	EXPECT_EQ(d.index(0, 0, 1, 0), 20000000000ull);
	EXPECT_EQ(d.coord(elements - 1), Eigen::Vector4i(99999, 99999, 2, 1));
	// Past the first slice, 2·100000 elements skip one row and the final 1 selects the second
	// channel, so x stays 0.
	EXPECT_EQ(d.coord(20000000000ull + 2 * 100000 + 1), Eigen::Vector4i(0, 1, 1, 1));
}

TEST(ImageDescriptor, IntensityMappingRoundTripsAndRefusesDegenerateScales)
{
	ImageDescriptor d = fixtureDescriptor();
	EXPECT_TRUE(d.hasIdentityMapping());
	ASSERT_TRUE(d.setShiftScale(1024.0, 0.5));
	// Storage is (original + shift)·scale: (−1000 + 1024)·0.5 = 12. The way back divides first:
	// 12/0.5 − 1024 = −1000.
	EXPECT_DOUBLE_EQ(d.originalToStorage(-1000.0), 12.0);
	EXPECT_DOUBLE_EQ(d.storageToOriginal(12.0), -1000.0);
	for (double v : {-3.25, 0.0, 7.5, 1e6})
		EXPECT_NEAR(d.storageToOriginal(d.originalToStorage(v)), v, 1e-9);

	Log::ScopedCapture capture;
	// A scale of zero would map every intensity to one stored value and could not be inverted; NaN
	// and infinity are refused as well.
	EXPECT_FALSE(d.setShiftScale(0.0, 0.0));
	EXPECT_FALSE(d.setShiftScale(std::nan(""), 1.0));
	EXPECT_FALSE(d.setShiftScale(0.0, HUGE_VAL));
	EXPECT_EQ(d.shift(), 1024.0);
	EXPECT_EQ(d.scale(), 0.5);
	ASSERT_EQ(capture.texts(Log::Error).size(), 3u);
	EXPECT_EQ(capture.texts(Log::Error)[0], "ImageDescriptor::setShiftScale: refused shift 0 and scale 0");
}

TEST(ImageDescriptor, SettersRefuseBadValuesAndKeepTheOldOnes)
{
	ImageDescriptor d = fixtureDescriptor();
	Log::ScopedCapture capture;
	EXPECT_FALSE(d.setSpacing(Eigen::Vector3d(1.0, 0.0, 1.0), true));
	EXPECT_FALSE(d.setSpacing(Eigen::Vector3d(1.0, -2.0, 1.0), true));
	EXPECT_FALSE(d.setSpacing(Eigen::Vector3d(std::nan(""), 1.0, 1.0), true));
	EXPECT_FALSE(d.setDimensions(Eigen::Vector3i(4, -1, 2)));
	EXPECT_FALSE(d.setChannels(-3));
	// One comparison after all five calls is enough, since a value let through by any of them
	// would still be there.
	EXPECT_EQ(d, fixtureDescriptor());
	EXPECT_EQ(capture.texts(Log::Error).size(), 5u);

	// A channel argument of 0 keeps the channel count.
	ASSERT_TRUE(d.setDimensions(Eigen::Vector3i(7, 8, 9), 0));
	EXPECT_EQ(d.channels(), 2);
	ASSERT_TRUE(d.setDimensions(Eigen::Vector3i(7, 8, 9), 3));
	EXPECT_EQ(d.channels(), 3);

	// Unlike setDimensions(), the constructor cannot report a refusal, so it turns the negative
	// size into 0, which allocation then rejects.
	ImageDescriptor negative(PixelType::Float, -4, 3, 2, 1);
	EXPECT_EQ(negative.dimensions(), Eigen::Vector3i(0, 3, 2));
	EXPECT_FALSE(negative.isAllocatable());
}

TEST(ImageDescriptor, PixelBufferCompatibilityIgnoresGeometryAndMapping)
{
	const ImageDescriptor d = fixtureDescriptor();
	ImageDescriptor other = d;
	other.setSpacing(Eigen::Vector3d(9.0, 9.0, 9.0), false);
	other.setShiftScale(3.0, 2.0);
	EXPECT_TRUE(d.isPixelBufferCompatible(other));
	// The two descriptors share a buffer layout, yet equality still sees the different spacing and
	// mapping.
	EXPECT_NE(d, other);
	other.setPixelType(PixelType::Double);
	EXPECT_FALSE(d.isPixelBufferCompatible(other));
	EXPECT_FALSE(d.isPixelBufferCompatible(ImageDescriptor(PixelType::Float, 4, 3, 2, 1)));
	// Swapping y and z keeps the number of elements, but not the place of each voxel, so equal
	// sizes are not enough.
	EXPECT_FALSE(d.isPixelBufferCompatible(ImageDescriptor(PixelType::Float, 4, 2, 3, 2)));
}

TEST(ImageDescriptor, OversizedOrEmptyDescriptorsAreRefusedAtAllocation)
{
	// At the cap itself a descriptor is allocatable (checked, not allocated).
	EXPECT_TRUE(ImageDescriptor(PixelType::UnsignedByte, 4096, 4096, 1024, 1).isAllocatable());

	struct Case
	{
		ImageDescriptor descriptor;
		std::string message;
	};
	// The cases exceed one limit at a time where they can. Sixteen channels of doubles on 2^34
	// voxels take 2^41 bytes against a limit of 2^40, though the voxel count is allowed. The cube
	// of INT_MAX is near 2^93, so the voxel product itself must not be trusted to 64 bits.
	const Case cases[] = {
		{ImageDescriptor(PixelType::UnsignedByte, 4096, 4096, 1025, 1),
			"Refused to allocate an image: 4096x4096x1025 voxels exceed the limit of 17179869184 voxels"},
		{ImageDescriptor(PixelType::Byte, INT_MAX, INT_MAX, INT_MAX, 1),
			"Refused to allocate an image: 2147483647x2147483647x2147483647 voxels exceed the limit of 17179869184 voxels"},
		{ImageDescriptor(PixelType::Double, 4096, 4096, 1024, 16),
			"Refused to allocate an image: 4096x4096x1024 voxels with 16 channels of 8 bytes exceed the limit of "
			"1099511627776 bytes"},
		{ImageDescriptor(PixelType::Float, 1024, 1, 1, INT_MAX),
			"Refused to allocate an image: 1024x1x1 voxels with 2147483647 channels of 4 bytes exceed the limit of "
			"1099511627776 bytes"},
		// Elements overflow 64 bits.
		{ImageDescriptor(PixelType::Double, 4096, 4096, 1024, INT_MAX),
			"Refused to allocate an image: 4096x4096x1024 voxels with 2147483647 channels of 8 bytes exceed the limit "
			"of 1099511627776 bytes"},
		{ImageDescriptor(PixelType::Float, 4, 0, 2, 1), "Refused to allocate an image: 4x0x2 voxels with 1 channels hold no element"},
		{ImageDescriptor(PixelType::Float, 4, 3, 2, 0), "Refused to allocate an image: 4x3x2 voxels with 0 channels hold no element"},
		{ImageDescriptor(PixelType::HalfFloat, 4, 3, 2, 1), "Refused to allocate an image: pixel type 5131 has no memory image"},
		{ImageDescriptor(static_cast<PixelType>(5127), 4, 3, 2, 1),
			"Refused to allocate an image: pixel type 5127 has no memory image"},
	};
	for (const Case& c : cases)
	{
		// A new capture for each case ties the message to its descriptor: isAllocatable() and
		// create() together must log exactly one error.
		Log::ScopedCapture capture;
		EXPECT_FALSE(c.descriptor.isAllocatable());
		EXPECT_EQ(MemImage::create(c.descriptor), nullptr);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{c.message});
	}
}
