/*
 * Checks that a GPU buffer keeps transfers inside its allocated bytes and that shader programs
 * reach such buffers by block name. One test writes, patches and reads back 16 floats, then tries
 * transfers that must fail. The other feeds a buffer through a fragment shader into a texture
 * while a second buffer counts the shader runs, so both results are read back only after the draw.
 */
#include "tests/support/LogCapture.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/ShaderStorageBuffer.h"
#include "host/gl/Texture.h"
#include "tests/support/RequireGl.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <vector>

namespace Kestrion::GL
{
namespace
{
TEST(GlShaderStorageBuffer, RoundTripsWithinItsRangeOnly)
{
	KESTRION_REQUIRE_GL();
	ShaderStorageBuffer buffer;
	ASSERT_TRUE(buffer.valid());
	EXPECT_EQ(buffer.usage(), static_cast<unsigned>(GL_STATIC_DRAW));
	ASSERT_TRUE(buffer.allocate(16 * sizeof(float)));
	std::vector<float> values(16);
	for (std::size_t i = 0; i < values.size(); ++i)
		values[i] = 0.5f * static_cast<float>(i) - 2.0f;
	ASSERT_TRUE(buffer.upload(values.data(), values.size() * sizeof(float)));
	const float patch[2] = {100.0f, 200.0f};
	// The patch starts at byte 56 and is 8 bytes long, so it ends exactly at 64, the last range
	// that still fits.
	ASSERT_TRUE(buffer.upload(patch, sizeof(patch), 14 * sizeof(float)));
	values[14] = 100.0f;
	values[15] = 200.0f;

	std::vector<float> back(16, 0.0f);
	ASSERT_TRUE(buffer.download(back.data(), back.size() * sizeof(float)));
	EXPECT_EQ(back, values);

	Log::ScopedCapture capture;
	// Bytes 60 to 68 overrun the end by one float.
	EXPECT_FALSE(buffer.upload(patch, sizeof(patch), 15 * sizeof(float)));
	// Offset 65 is already past the end: an unsigned 64 - 65 would wrap to a huge remaining size
	// and let this through.
	EXPECT_FALSE(buffer.download(back.data(), sizeof(float), 16 * sizeof(float) + 1));
	EXPECT_FALSE(buffer.upload(nullptr, 4));
	EXPECT_EQ(capture.texts(Log::Error).front(), "Failed to upload 8 bytes at offset 60 of a shader storage buffer of 64 bytes");
	EXPECT_EQ(capture.texts(Log::Error).size(), 3u);
}

TEST(GlShaderStorageBuffer, ProgramsReadAndWriteBuffersByBlockName)
{
	KESTRION_REQUIRE_GL();
	// Reads one vec4 per texel from "Input0" and counts every texel into "Counter".
	ImageProgram program(R"(
layout(std430) readonly buffer Input0 { vec4 values[]; };
layout(std430) buffer Counter { uint texels; };
out vec4 result;
void main()
{
	result = values[int(gl_FragCoord.y) * 3 + int(gl_FragCoord.x)];
	atomicAdd(texels, 1u);
}
)",
		"", true);
	ASSERT_TRUE(program.valid());
	// Two rows of three texels, four floats each; texel (2, 1) reads values[5], the last vec4.
	std::vector<float> values(2 * 3 * 4);
	for (std::size_t i = 0; i < values.size(); ++i)
		values[i] = static_cast<float>(i) * 1.25f;
	ShaderStorageBuffer input;
	input.bind();
	ASSERT_TRUE(input.allocate(values.size() * sizeof(float)));
	ASSERT_TRUE(input.upload(values.data(), values.size() * sizeof(float)));
	ShaderStorageBuffer counter(GL_DYNAMIC_COPY);
	// atomicAdd adds to what the buffer holds, so the count needs a known start.
	const unsigned zero = 0;
	ASSERT_TRUE(counter.allocate(sizeof(zero)));
	ASSERT_TRUE(counter.upload(&zero, sizeof(zero)));

	Texture target(Eigen::Vector3i(3, 2, 1), InternalFormat::RGBA32F);
	ASSERT_TRUE(program.enable());
	ASSERT_TRUE(program.bindBuffer("Input0", input));
	ASSERT_TRUE(program.bindBuffer("Counter", counter));
	{
		Log::ScopedCapture capture;
		EXPECT_FALSE(program.bindBuffer("Input1", input));
		EXPECT_EQ(capture.texts(Log::Warning), std::vector<std::string>{"The program (fragment shader text) has no active storage block 'Input1'"});
	}
	ASSERT_TRUE(program.compute(target));
	program.disable();
	program.unbindBuffers();
	ShaderStorageBuffer::unbind();

	std::vector<float> out(values.size());
	ASSERT_TRUE(target.download(out.data(), out.size() * sizeof(float), GL_FLOAT, 4));
	EXPECT_EQ(out, values);
	unsigned texels = 0;
	ASSERT_TRUE(counter.download(&texels, sizeof(texels)));
	// The 3 x 2 target has six texels; a texel shaded twice would raise the count.
	EXPECT_EQ(texels, 6u);
}
}
}
