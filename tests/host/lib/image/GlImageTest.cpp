/*
 * Checks how image elements move between main memory and OpenGL textures. GlImage does the
 * transfers, while SharedImage holds either side or both and brings the stale one up to date on
 * request. The tests fill memory with a known pattern or write a texture directly, ask for the
 * other side and compare exact values. Death tests cap the address space in a child process to
 * show that a transfer or copy without room for its buffer fails with a logged reason.
 */
#include "tests/support/LogCapture.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/Texture.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/SharedImage.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/RequireGl.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Kestrion
{
namespace
{
/// Element i of every pixel type: a value the type holds exactly (and float too).
double patternValue(PixelType type, std::uint64_t i)
{
	// The remainder runs from 0 to 96, so signed types get −48 to 48 and floating types −3 to 9 in
	// steps of 1/8, which binary fractions hold exactly. The largest image in the round trip has
	// 4·3·2·4 = 96 elements, so no value repeats there and swapped elements would show.
	const double k = static_cast<double>(i % 97);
	switch (type)
	{
	case PixelType::Byte:
	case PixelType::Short:
	case PixelType::Int: return k - 48.0;
	case PixelType::Float:
	case PixelType::Double: return k * 0.125 - 3.0;
	default: return k;
	}
}

// T must match the pixel type of the memory, because the untyped pointer is cast without a check;
// fillPattern() makes that choice.
template <typename T>
void fill(MemImage& memory)
{
	T* data = static_cast<T*>(memory.data());
	for (std::uint64_t i = 0; i < memory.descriptor().numberOfElements(); ++i)
		data[i] = static_cast<T>(patternValue(memory.pixelType(), i));
}

void fillPattern(MemImage& memory)
{
	switch (memory.pixelType())
	{
	case PixelType::Byte: fill<char>(memory); break;
	case PixelType::UnsignedByte: fill<unsigned char>(memory); break;
	case PixelType::Short: fill<short>(memory); break;
	case PixelType::UnsignedShort: fill<unsigned short>(memory); break;
	case PixelType::Int: fill<int>(memory); break;
	case PixelType::UnsignedInt: fill<unsigned int>(memory); break;
	case PixelType::Float: fill<float>(memory); break;
	case PixelType::Double: fill<double>(memory); break;
	// Types without a case here, such as half floats, leave the memory untouched.
	default: break;
	}
}

bool sameBytes(const MemImage& a, const MemImage& b)
{
	// Sizes are compared first, so memcmp never runs past the shorter buffer.
	return a.byteSize() == b.byteSize() && std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.byteSize())) == 0;
}

TEST(GlImage, EveryPixelTypeGoesToTheGpuAndBackUnchanged)
{
	KESTRION_REQUIRE_GL();
	// Doubles pass through single precision on their way to the GPU and back; they return byte for
	// byte only because the pattern values are exact as floats.
	for (PixelType type : {PixelType::Byte, PixelType::UnsignedByte, PixelType::Short, PixelType::UnsignedShort, PixelType::Int,
			 PixelType::UnsignedInt, PixelType::Float, PixelType::Double})
		for (int channels : {1, 3, 4})
		{
			SCOPED_TRACE(::testing::Message() << "pixel type " << pixelTypeCode(type) << ", " << channels << " channels");
			SharedImage image(ImageDescriptor(type, 4, 3, 2, channels));
			fillPattern(*image.mem());
			std::shared_ptr<GlImage> gpu = image.gl();
			ASSERT_NE(gpu, nullptr);
			EXPECT_EQ(image.hasGl(), gpu);
			// A copy made on the GPU reads back as the memory it came from.
			SharedImage copy(gpu->clone());
			EXPECT_TRUE(copy.descriptor().isPixelBufferCompatible(image.descriptor()));
			// This image was built from a GPU copy alone, so its memory has to be filled from the
			// texture.
			const MemImage* back = copy.mem();
			ASSERT_NE(back, nullptr);
			EXPECT_TRUE(sameBytes(*back, *image.mem()));
		}
}

TEST(GlImage, TheSideWrittenLastIsTheOneTheOtherFollows)
{
	KESTRION_REQUIRE_GL();
	SharedImage image(ImageDescriptor(PixelType::Float, 3, 2, 2, 1));
	static_cast<float*>(image.mem()->data())[0] = 1.0f;
	std::shared_ptr<GlImage> gpu = image.gl();
	ASSERT_NE(gpu, nullptr);

	GL::ImageProgram seven("out vec4 r;\nvoid main() { r = vec4(7.0); }\n", "", true);
	ASSERT_TRUE(seven.compute(gpu->texture()));
	// The shader wrote to the texture behind the image's back; this call marks the GPU side as the
	// newer one, so the next mem() has to fetch the sevens.
	image.setDirtyGl();
	const SharedImage& constImage = image;
	EXPECT_EQ(static_cast<const float*>(constImage.mem()->data())[5], 7.0f);

	// Writing through the non-const mem() needs no separate dirty call: the gl() that follows must
	// hand back the same GlImage with this change uploaded.
	static_cast<float*>(image.mem()->data())[5] = 3.0f;
	ASSERT_EQ(image.gl(), gpu);
	std::vector<float> texels(12);
	ASSERT_TRUE(gpu->texture().download(texels.data(), texels.size() * sizeof(float), GL_FLOAT, 1));
	EXPECT_EQ(texels[5], 3.0f);
	// Texel 4 still holds the shader's value, which shows that the upload started from the
	// synchronised memory and not from the elements as they were before the shader ran.
	EXPECT_EQ(texels[4], 7.0f);
}

TEST(GlImage, CopiesAndReassignmentKeepTheElements)
{
	KESTRION_REQUIRE_GL();
	// Elements only on the GPU come down for a memory copy.
	auto gpuOnly = std::make_shared<GlImage>(ImageDescriptor(PixelType::Int, 2, 2, 1, 1));
	// 70000 does not fit in 16 bits and two values are negative, so a transfer through a narrower
	// or unsigned format would change them.
	const std::vector<int> values = {-5, 6, 70000, -8};
	ASSERT_TRUE(gpuOnly->texture().upload(values.data(), GL_INT, 1));
	SharedImage image(gpuOnly);
	auto clone = image.clone();
	ASSERT_NE(clone, nullptr);
	EXPECT_EQ(std::vector<int>(static_cast<const int*>(clone->mem()->data()), static_cast<const int*>(clone->mem()->data()) + 4), values);
	// The clone of an image with a memory form holds memory only; no texture is made until one is
	// asked for.
	EXPECT_EQ(clone->hasGl(), nullptr);

	// Half floats have no memory image: their copy is made on the GPU.
	SharedImage half(std::make_shared<GlImage>(ImageDescriptor(PixelType::HalfFloat, 2, 1, 1, 1)));
	const std::uint16_t halves[2] = {0x3C00, 0xC000};
	ASSERT_TRUE(half.hasGl()->texture().upload(halves, GL_HALF_FLOAT, 1));
	SharedImage halfCopy(half);
	ASSERT_NE(halfCopy.hasGl(), nullptr);
	std::uint16_t read[2] = {0, 0};
	// Both transfers use the half float type, so the 16-bit patterns are compared as they are,
	// without conversion. The zeroed buffer keeps a download that wrote nothing from passing.
	ASSERT_TRUE(halfCopy.hasGl()->texture().download(read, sizeof(read), GL_HALF_FLOAT, 1));
	EXPECT_EQ(read[0], 0x3C00);
	EXPECT_EQ(read[1], 0xC000);

	// New memory of another layout replaces the GPU copy.
	image.assign(MemImage::create(ImageDescriptor(PixelType::Int, 3, 1, 1, 1)));
	std::shared_ptr<GlImage> after = image.gl();
	ASSERT_NE(after, nullptr);
	// The old texture was 2x2x1; one kept after assign() would show those dimensions here.
	EXPECT_EQ(after->texture().dimensions(), Eigen::Vector3i(3, 1, 1));
}

TEST(GlImage, LayoutsWithoutATextureAreRefused)
{
	KESTRION_REQUIRE_GL();
	Log::ScopedCapture capture;
	GlImage fiveChannels(ImageDescriptor(PixelType::Float, 2, 2, 1, 5));
	EXPECT_FALSE(fiveChannels.valid());
	// Five channels are fine in memory, so creating this image logs nothing; only the request for
	// its GPU copy fails.
	SharedImage image(ImageDescriptor(PixelType::Float, 2, 2, 1, 5));
	EXPECT_EQ(image.gl(), nullptr);
	// A null GPU pointer is reported too, and leaves a usable object that describes zero voxels.
	SharedImage none(std::shared_ptr<GlImage>{});
	EXPECT_EQ(none.descriptor().numberOfVoxels(), 0u);
	const auto texts = capture.texts(Log::Error);
	// One error comes from the direct GlImage, two from the gl() request and one from the null
	// pointer. The second text is not compared.
	ASSERT_EQ(texts.size(), 4u);
	EXPECT_EQ(texts[0], "GlImage: no texture format holds 5 channels of pixel type 5126");
	EXPECT_EQ(texts[2], "SharedImage: failed to make the GPU copy");
	EXPECT_EQ(texts[3], "SharedImage: constructed without a valid GPU image");
}

/// Moves 144 MB of doubles to the GPU and back with 16 MB to spare, less than their single
/// precision copy takes (72 MB, more than the heaps of other threads have mapped), and ends the
/// process: 0 when both moves were refused with their reason.
[[noreturn]] void moveDoublesWithLittleMemoryLeft()
{
	const ImageDescriptor layout(PixelType::Double, 1024, 1024, 18, 1);
	const std::unique_ptr<MemImage> memory = MemImage::create(layout);
	GlImage gpu(layout);
	Log::ScopedCapture capture;
	// Memory and texture are both made before the cap, so what is left to fail is the temporary
	// float buffer: 18874368 elements of 4 bytes are 72 MB.
	Testing::capAddressSpace(std::uint64_t(16) << 20);
	const bool uploaded = gpu.upload(*memory);
	const bool downloaded = gpu.download(*memory);
	const std::string error = "GlImage: out of memory for 18874368 elements in single precision";
	// valid() is part of the condition so that a texture that was never created cannot pass for a
	// refused transfer. Each direction must log the same error once.
	std::_Exit(gpu.valid() && !uploaded && !downloaded && capture.texts(Log::Error) == std::vector<std::string>{error, error} ? 0 : 1);
}

TEST(GlImageDeathTest, DoublesWithoutMemoryForTheirSinglePrecisionCopyAreRefused)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	KESTRION_REQUIRE_GL();
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(moveDoublesWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}

/// Copies 80 MB of half floats, which only the GPU holds, with 16 MB to spare, and ends the
/// process: 0 when the copy was refused with its reason instead of handed out without elements.
[[noreturn]] void copyHalfFloatsWithLittleMemoryLeft()
{
	const SharedImage half(std::make_shared<GlImage>(ImageDescriptor(PixelType::HalfFloat, 1024, 1024, 40, 1)));
	Log::ScopedCapture capture;
	// The copy needs 1024·1024·40 elements of 2 bytes, or 83886080 bytes, the number expected in
	// the last message.
	Testing::capAddressSpace(std::uint64_t(16) << 20);
	const std::unique_ptr<SharedImage> copy = half.clone();
	const std::vector<std::string> errors = capture.texts(Log::Error);
	const std::vector<std::string> last = {"SharedImage: failed to copy the GPU elements", "SharedImage::clone: out of memory copying 83886080 bytes"};
	// The first of the three errors is not pinned to a text. The size test stands before
	// std::equal, so the comparison from the second error on stays within the vector.
	std::_Exit(half.hasGl() && !copy && errors.size() == 3 && std::equal(last.begin(), last.end(), errors.begin() + 1) ? 0 : 1);
}

TEST(GlImageDeathTest, ACopyOfGpuElementsWithoutRoomForThemIsRefused)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	KESTRION_REQUIRE_GL();
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(copyHalfFloatsWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}
}
}
