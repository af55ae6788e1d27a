/*
 * Checks the host-side helpers of image arithmetic, each on its own: merging the descriptors of
 * operands, converting elements without loss, handing out unique names and running jobs on a pool.
 * The tests share no state; each builds its own images, maps or pool.
 */
#include "host/lib/image/TypedImage.h"
#include "host/lib/imagemath/CombineImageDescriptors.h"
#include "host/lib/imagemath/ConvertElements.h"
#include "host/lib/imagemath/DispatchThread.h"
#include "host/lib/imagemath/GlExprInterface.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace Kestrion;
using namespace Kestrion::ImageMath::internal;

TEST(ImageMathHost, CombinedDescriptorsTakeTheImageGridOverConstants)
{
	const ImageDescriptor constant(PixelType::Double, 1, 1, 1, 1);
	ImageDescriptor image(PixelType::Short, 4, 3, 2, 3);
	image.setShiftScale(1.0, 2.0);
	// The constant comes first and has the wider type, yet grid, channels and pixel type come from
	// the image. The image's shift and scale are not carried over.
	const ImageDescriptor widest = combineImageDescriptors({constant, image}, false, std::nullopt);
	EXPECT_EQ(widest.dimensions(), Eigen::Vector3i(4, 3, 2));
	EXPECT_EQ(widest.channels(), 3);
	EXPECT_EQ(widest.pixelType(), PixelType::Short);
	EXPECT_TRUE(widest.hasIdentityMapping());
	// Concatenation adds channels, 3 + 1 = 4, and a pixel type that is given replaces the one
	// deduced from the operands.
	const ImageDescriptor concatenated = combineImageDescriptors({image, constant}, true, PixelType::UnsignedByte);
	EXPECT_EQ(concatenated.channels(), 4);
	EXPECT_EQ(concatenated.pixelType(), PixelType::UnsignedByte);
	EXPECT_EQ(combineImageDescriptors({constant, constant}, false, std::nullopt), constant);
	EXPECT_EQ(combineImageDescriptors({}, false, std::nullopt), ImageDescriptor());
}

TEST(ImageMathHost, ElementsConvertOnlyWhenEveryValueFits)
{
	ImageDescriptor d(PixelType::Float, 3, 1, 1, 1);
	d.setShiftScale(0.5, 4.0);
	auto floats = TypedImage<float>::create(d);
	(*floats)[0] = 1.0f;
	(*floats)[1] = 255.0f;
	(*floats)[2] = -0.0f;
	std::string error;
	// Negative zero counts as representable in an unsigned type, and 255 is the largest value that
	// still fits.
	const auto bytes = convertElementsExactly(*floats, PixelType::UnsignedByte, error);
	ASSERT_NE(bytes, nullptr) << error;
	const auto& typed = dynamic_cast<const TypedImage<unsigned char>&>(*bytes);
	EXPECT_EQ(typed[1], 255);
	EXPECT_EQ(typed.descriptor().shift(), 0.5);
	EXPECT_EQ(typed.descriptor().scale(), 4.0);
	// A signed byte ends at 127, so the 255 that fitted above now stops the conversion and is
	// named in the error.
	EXPECT_EQ(convertElementsExactly(*floats, PixelType::Byte, error), nullptr);
	EXPECT_EQ(error, "value 255 of pixel type 5126 is not representable in pixel type 5120");
	(*floats)[1] = 0.25f;
	// A fraction has no exact integer counterpart, whereas double holds each float value exactly.
	EXPECT_EQ(convertElementsExactly(*floats, PixelType::Int, error), nullptr);
	EXPECT_NE(convertElementsExactly(*floats, PixelType::Double, error), nullptr);
	EXPECT_EQ(convertElementsExactly(*floats, PixelType::HalfFloat, error), nullptr);
	EXPECT_EQ(error, "pixel type 5131 has no memory image");
}

TEST(ImageMathHost, NamesAreClaimedOncePerKeyAndCountedPerType)
{
	TagMap tags;
	CounterMap counters;
	// Two variables are needed for their distinct addresses, which serve as keys; their values
	// play no part.
	const int a = 0, b = 0;
	std::string first, second, again;
	EXPECT_TRUE(claimName(tags, counters, {&a, std::nullopt}, typeid(int), "n", "p", first));
	EXPECT_TRUE(claimName(tags, counters, {&b, std::nullopt}, typeid(int), "n", "p", second));
	// A repeated key returns false but still fills in the name it was given first, so callers can
	// reuse it.
	EXPECT_FALSE(claimName(tags, counters, {&a, std::nullopt}, typeid(int), "n", "p", again));
	EXPECT_EQ(first, "pn0");
	EXPECT_EQ(second, "pn1");
	EXPECT_EQ(again, "pn0");
	// The same address under a type is another key.
	std::string typed;
	// The count starts again at 0 here because this claim is made for double, not int.
	EXPECT_TRUE(claimName(tags, counters, {&a, std::type_index(typeid(double))}, typeid(double), "m", "", typed));
	EXPECT_EQ(typed, "m0");
}

TEST(ImageMathHost, DispatchedJobsRunOnAPoolCreatedOnFirstUse)
{
	std::unique_ptr<Threading::ThreadPool> pool;
	std::atomic<int> done{0};
	for (int i = 0; i < 16; ++i)
		dispatchThread([&done] { ++done; }, pool);
	ASSERT_NE(pool, nullptr);
	// The jobs refer to the local counter, so they must all have finished before it is read and
	// goes out of scope.
	pool->waitUntilFinished();
	EXPECT_EQ(done.load(), 16);
}
