/*
 * Exercises typed images through both their typed interface and the untyped base that creates
 * them. One suite repeats creation and element access for eight element types; the others use
 * float images to check refusals, deep copies and changes of spacing and mapping. The last test
 * runs an assignment in a child process, since its cap on the address space would otherwise hold
 * for the tests after it.
 */
#include "ImageFixtures.h"

#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "host/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

using namespace Kestrion;
using Testing::fixtureDescriptor;

template <typename T>
class TypedImageOfEachType : public ::testing::Test
{
};
using ElementTypes = ::testing::Types<char, unsigned char, short, unsigned short, int, unsigned int, float, double>;
TYPED_TEST_SUITE(TypedImageOfEachType, ElementTypes);

TYPED_TEST(TypedImageOfEachType, CreatesZeroFilledImagesOfItsPixelType)
{
	ImageDescriptor d = fixtureDescriptor();
	d.setPixelType(Utils::imageTypeId<TypeParam>());
	EXPECT_EQ(pixelTypeSize(d.pixelType()), sizeof(TypeParam));

	const std::unique_ptr<MemImage> mem = MemImage::create(d);
	ASSERT_NE(mem, nullptr);
	// The factory returns the base type, so the cast proves that it chose the class from the
	// descriptor's pixel type.
	auto* typed = dynamic_cast<TypedImage<TypeParam>*>(mem.get());
	ASSERT_NE(typed, nullptr);
	EXPECT_EQ(typed->size(), 48u);
	EXPECT_EQ(mem->byteSize(), 48u * sizeof(TypeParam));
	EXPECT_EQ(mem->data(), static_cast<void*>(typed->pointer()));
	for (std::uint64_t i = 0; i < typed->size(); ++i)
		EXPECT_EQ((*typed)[i], TypeParam(0));

	// Typed access follows the descriptor's layout.
	typed->at(3, 2, 1, 1) = TypeParam(7);
	// The highest coordinates and channel reach the last of the 48 elements, index 47.
	EXPECT_EQ(typed->pointer()[47], TypeParam(7));
}

TEST(TypedImage, RefusesADescriptorOfAnotherPixelType)
{
	Log::ScopedCapture capture;
	EXPECT_EQ(TypedImage<double>::create(fixtureDescriptor()), nullptr);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"TypedImage: cannot hold pixel type 5126 in an image of pixel type 5130"});
	// These floats would take 4096 × 4096 × 1025 × 4 bytes, a little over 64 GiB. The refusal is a
	// null result and a second logged error, not an exception.
	EXPECT_EQ(TypedImage<float>::create(ImageDescriptor(PixelType::Float, 4096, 4096, 1025, 1)), nullptr);
	EXPECT_EQ(capture.texts(Log::Error).size(), 2u);
}

TEST(TypedImage, CopiesAndClonesAreDeep)
{
	std::unique_ptr<TypedImage<float>> source = TypedImage<float>::create(fixtureDescriptor());
	ASSERT_NE(source, nullptr);
	for (std::uint64_t i = 0; i < source->size(); ++i)
		(*source)[i] = static_cast<float>(i);

	TypedImage<float> copy(*source);
	const std::unique_ptr<MemImage> clone = source->clone();
	auto* typedClone = dynamic_cast<TypedImage<float>*>(clone.get());
	ASSERT_NE(typedClone, nullptr);
	EXPECT_NE(copy.pointer(), source->pointer());
	EXPECT_NE(typedClone->pointer(), source->pointer());
	EXPECT_EQ(typedClone->descriptor(), source->descriptor());

	// The copy and the clone are changed at different positions, so a buffer shared between any
	// two of the three images would show up in the checks below.
	copy.at(1, 1, 1, 0) = -1.0f;
	typedClone->at(2, 2, 1, 1) = -2.0f;
	for (std::uint64_t i = 0; i < source->size(); ++i)
		EXPECT_EQ((*source)[i], static_cast<float>(i));
	// The clone was changed at this position and the copy was not, so the copy must still agree
	// with the source here.
	EXPECT_EQ(copy[source->descriptor().index(2, 2, 1, 1)], source->at(2, 2, 1, 1));
}

TEST(TypedImage, SpacingAndMappingChangeButNotTheLayout)
{
	std::unique_ptr<MemImage> mem = MemImage::create(fixtureDescriptor());
	ASSERT_NE(mem, nullptr);
	EXPECT_TRUE(mem->setSpacing(Eigen::Vector3d(2, 2, 2), true));
	EXPECT_TRUE(mem->setShiftScale(1.0, 2.0));
	EXPECT_EQ(mem->descriptor().spacing(), Eigen::Vector3d(2, 2, 2));
	EXPECT_EQ(mem->descriptor().scale(), 2.0);
	EXPECT_TRUE(mem->descriptor().isPixelBufferCompatible(fixtureDescriptor()));
}

/// Assigns a 96 MB image to a small one with 16 MB to spare and ends the process: 0 when the
/// assignment threw and left the small image whole, its layout still that of its elements.
[[noreturn]] void assignWithLittleMemoryLeft()
{
	const std::unique_ptr<TypedImage<float>> large = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 1024, 1024, 24, 1));
	std::unique_ptr<TypedImage<float>> small = TypedImage<float>::create(fixtureDescriptor());
	(*small)[5] = 3.0f;
	// The cap comes after both images exist; set earlier, it could make their creation fail
	// instead of the assignment.
	Testing::capAddressSpace(std::uint64_t(16) << 20);
	bool threw = false;
	try
	{
		*small = *large;
	}
	catch (const std::bad_alloc&)
	{
		threw = true;
	}
	// Descriptor, size and an element are checked together, because an assignment that took over
	// the new descriptor before allocating would leave a layout that no longer matches the
	// elements.
	const bool whole = small->descriptor() == fixtureDescriptor() && small->size() == 48 && (*small)[5] == 3.0f;
	std::_Exit(threw && whole ? 0 : 1);
}

TEST(TypedImageDeathTest, AnAssignmentWithoutMemoryForTheElementsLeavesTheTargetAsItWas)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// This style starts the test program afresh for the child instead of continuing from a plain
	// fork.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(assignWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}
