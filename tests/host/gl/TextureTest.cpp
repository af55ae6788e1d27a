/*
 * Checks textures by sending known bytes to the GPU and comparing what comes back, byte for byte.
 * A shared generator makes the data for the exact round trips, whole or slice by slice, and for
 * the copy between textures. The remaining tests pin down which format a data type and channel
 * count give, and which sizes and transfers are refused. Refusals run under a log capture where
 * the number or text of the errors matters.
 */
#include "tests/support/LogCapture.h"
#include "host/gl/Texture.h"
#include "tests/support/RequireGl.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace Kestrion::GL
{
namespace
{
/// Distinct, exactly representable values of every transfer type, as raw bytes.
std::vector<unsigned char> pattern(unsigned int type, std::size_t count)
{
	std::vector<unsigned char> bytes(count * dataTypeSize(type));
	for (std::size_t i = 0; i < count; ++i)
	{
		const int k = static_cast<int>(i);
		// The offset uses the size of the value passed in, so each case must cast to a type as
		// wide as dataTypeSize(type); a wider one would write past the end of the bytes.
		auto put = [&](auto value) { std::memcpy(bytes.data() + i * sizeof(value), &value, sizeof(value)); };
		switch (type)
		{
		// Stays within -100 to 99. As 7 and 200 share no factor, values repeat only after 200
		// steps, and the largest request here is 96.
		case GL_BYTE: put(static_cast<std::int8_t>(k * 7 % 200 - 100)); break;
		case GL_UNSIGNED_BYTE: put(static_cast<std::uint8_t>(k * 7 % 250)); break;
		case GL_SHORT: put(static_cast<std::int16_t>(k * 977 % 60000 - 30000)); break;
		case GL_UNSIGNED_SHORT: put(static_cast<std::uint16_t>(k * 977 % 65000)); break;
		case GL_INT: put(static_cast<std::int32_t>(k * 104729 - 2000000)); break;
		case GL_UNSIGNED_INT: put(static_cast<std::uint32_t>(4000000000u - static_cast<unsigned>(k) * 104729u)); break;
		// With k below 96 the exponent bits stay put, so 0x3C01 is 1 + 1/1024 and no pattern
		// becomes a NaN.
		case GL_HALF_FLOAT: put(static_cast<std::uint16_t>(0x3C00 + k)); break;  // normal halves from 1.0 up
		case GL_FLOAT: put(static_cast<float>(k) * 0.25f - 3.0f); break;
		}
	}
	return bytes;
}

TEST(GlTexture, FormatsFollowTheDataTypeAndChannelCount)
{
	EXPECT_EQ(internalFormatFor(GL_FLOAT, 1), InternalFormat::R32F);
	// Three channels are stored as four, and doubles below are stored as 32-bit floats.
	EXPECT_EQ(internalFormatFor(GL_FLOAT, 3), InternalFormat::RGBA32F);
	EXPECT_EQ(internalFormatFor(GL_DOUBLE, 2), InternalFormat::RG32F);
	EXPECT_EQ(internalFormatFor(GL_UNSIGNED_BYTE, 1), InternalFormat::R8UI);
	EXPECT_EQ(internalFormatFor(GL_INT, 4), InternalFormat::RGBA32I);
	EXPECT_EQ(internalFormatFor(GL_HALF_FLOAT, 1), InternalFormat::R16F);
	// Channel counts run from 1 to 4; outside them, or for an unknown type, the result is empty.
	EXPECT_FALSE(internalFormatFor(GL_FLOAT, 0));
	EXPECT_FALSE(internalFormatFor(GL_FLOAT, 5));
	EXPECT_FALSE(internalFormatFor(0x1234, 1));
	EXPECT_FALSE(formatInfo(static_cast<InternalFormat>(0x1234)));
}

TEST(GlTexture, EveryTypeAndChannelCountRoundTripsExactly)
{
	KESTRION_REQUIRE_GL();
	for (unsigned int type : {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT, GL_HALF_FLOAT, GL_FLOAT})
		for (int channels = 1; channels <= 4; ++channels)
			for (const Eigen::Vector3i& dims : {Eigen::Vector3i(3, 2, 1), Eigen::Vector3i(3, 2, 4)})
			{
				SCOPED_TRACE(::testing::Message() << "type 0x" << std::hex << type << std::dec << ", " << channels << " channels, "
												  << dims.z() << " slices");
				// The optional is dereferenced unchecked, so a type added to the loop above needs
				// a format for all four channel counts.
				Texture texture(dims, *internalFormatFor(type, channels));
				ASSERT_TRUE(texture.valid());
				EXPECT_EQ(texture.is3D(), dims.z() > 1);
				// At most 3 * 2 * 4 * 4 = 96 values. A row of three one-channel bytes is 3 bytes
				// long, which OpenGL's default four-byte row alignment would pad, so this also
				// shows that rows are tightly packed.
				const std::vector<unsigned char> in = pattern(type, static_cast<std::size_t>(dims.prod() * channels));
				ASSERT_TRUE(texture.upload(in.data(), type, channels));
				// The filler makes bytes that the download leaves unwritten show up as
				// differences.
				std::vector<unsigned char> out(in.size(), 0xAB);
				ASSERT_TRUE(texture.download(out.data(), out.size(), type, channels));
				EXPECT_EQ(out, in);
			}
}

TEST(GlTexture, StartsAtZeroAndCopiesOnTheGpu)
{
	KESTRION_REQUIRE_GL();
	Texture source(Eigen::Vector3i(4, 3, 2), InternalFormat::RG32F);
	// 4 * 3 * 2 texels of two channels. It starts as ones, so a download that writes nothing
	// cannot pass for a zeroed texture.
	std::vector<float> zeros(48, 1.0f);
	ASSERT_TRUE(source.download(zeros.data(), zeros.size() * sizeof(float), GL_FLOAT, 2));
	EXPECT_EQ(zeros, std::vector<float>(48, 0.0f));

	const std::vector<unsigned char> values = pattern(GL_FLOAT, 48);
	ASSERT_TRUE(source.upload(values.data(), GL_FLOAT, 2));
	Texture copy(Eigen::Vector3i(4, 3, 2), InternalFormat::RG32F);
	ASSERT_TRUE(copy.copyFrom(source));
	std::vector<unsigned char> out(values.size());
	ASSERT_TRUE(copy.download(out.data(), out.size(), GL_FLOAT, 2));
	EXPECT_EQ(out, values);

	Log::ScopedCapture capture;
	// Same size as the source but one channel instead of two: the format alone is enough to refuse
	// the copy.
	Texture other(Eigen::Vector3i(4, 3, 2), InternalFormat::R32F);
	EXPECT_FALSE(other.copyFrom(source));
}

TEST(GlTexture, SlicesGoUpOneByOneAndOnlyWithinTheTexture)
{
	KESTRION_REQUIRE_GL();
	const std::vector<unsigned char> values = pattern(GL_FLOAT, 24);
	// 24 floats are 96 bytes, so each of the three slices takes 32.
	const std::size_t sliceBytes = values.size() / 3;
	Texture volume(Eigen::Vector3i(4, 2, 3), InternalFormat::R32F);
	// Out of order, so a slice has to land by its index and not by when it was sent.
	for (int z : {2, 0, 1})
		ASSERT_TRUE(volume.uploadSlice(z, values.data() + static_cast<std::size_t>(z) * sliceBytes, GL_FLOAT, 1)) << z;
	std::vector<unsigned char> out(values.size());
	ASSERT_TRUE(volume.download(out.data(), out.size(), GL_FLOAT, 1));
	EXPECT_EQ(out, values);

	Texture flat(Eigen::Vector3i(4, 2, 1), InternalFormat::R32F);
	ASSERT_TRUE(flat.uploadSlice(0, values.data(), GL_FLOAT, 1));
	out.resize(sliceBytes);
	ASSERT_TRUE(flat.download(out.data(), out.size(), GL_FLOAT, 1));
	EXPECT_EQ(out, std::vector<unsigned char>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(sliceBytes)));

	Log::ScopedCapture capture;
	EXPECT_FALSE(volume.uploadSlice(3, values.data(), GL_FLOAT, 1));
	EXPECT_FALSE(volume.uploadSlice(-1, values.data(), GL_FLOAT, 1));
	EXPECT_FALSE(flat.uploadSlice(1, values.data(), GL_FLOAT, 1));
	// The slice exists, but integer data does not go into a float format.
	EXPECT_FALSE(volume.uploadSlice(0, values.data(), GL_INT, 1));
	EXPECT_EQ(capture.texts(Log::Error).size(), 4u);
}

TEST(GlTexture, RefusesBadSizesAndMismatchedTransfers)
{
	KESTRION_REQUIRE_GL();
	Log::ScopedCapture capture;
	// A zero, a negative, and a depth of 1048576 slices that counts on being more than the driver
	// takes.
	for (const Eigen::Vector3i& dims : {Eigen::Vector3i(0, 2, 1), Eigen::Vector3i(2, -1, 3), Eigen::Vector3i(2, 2, 1 << 20)})
	{
		Texture texture(dims, InternalFormat::R32F);
		EXPECT_FALSE(texture.valid());
		float value = 0.0f;
		EXPECT_FALSE(texture.upload(&value, GL_FLOAT, 1));
	}
	// Two errors for each of the three sizes: one from the constructor, one from the upload into
	// the invalid texture.
	EXPECT_EQ(capture.texts(Log::Error).size(), 6u);

	Texture integer(Eigen::Vector3i(2, 2, 1), InternalFormat::R32I);
	std::vector<float> floats(4, 1.0f);
	EXPECT_FALSE(integer.upload(floats.data(), GL_FLOAT, 1));
	std::vector<int> ints(4, 7);
	// A refused upload leaves the texture usable.
	EXPECT_TRUE(integer.upload(ints.data(), GL_INT, 1));
	// Four ints need 16 bytes and only 12 are offered; the next call has the room but asks for
	// five channels.
	EXPECT_FALSE(integer.download(ints.data(), 3 * sizeof(int), GL_INT, 1));
	EXPECT_FALSE(integer.download(ints.data(), ints.size() * sizeof(int), GL_INT, 5));
}

TEST(GlTexture, ADownloadPastWhatOneReadTakesSaysSo)
{
	KESTRION_REQUIRE_GL();
	// 128 MiB on the GPU, 2 GiB as four 32-bit channels: refused before anything is read.
	Texture texture(Eigen::Vector3i(512, 512, 512), InternalFormat::R8UI);
	ASSERT_TRUE(texture.valid());
	const std::size_t bytes = texture.transferSize(GL_UNSIGNED_INT, 4);
	ASSERT_EQ(bytes, std::size_t(1) << 31);
	Log::ScopedCapture capture;
	// Only four bytes stand behind the claimed size, so the refusal must come before the first
	// write.
	unsigned int unused = 0;
	EXPECT_FALSE(texture.download(&unused, bytes, GL_UNSIGNED_INT, 4));
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to download a texture: its 2147483648 bytes are more than one download reads (2147483647)"});
}
}
}
