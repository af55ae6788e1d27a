/*
 * Runs fragment shaders over the texels of a texture and compares the downloaded result with
 * values computed on the CPU. Each test builds a program from inline source, sets its inputs where
 * it has some, calls compute and reads the target back. Between them they cover 3D and integer
 * targets, partial regions, and the refusals that must log an error.
 */
#include "tests/support/LogCapture.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/Texture.h"
#include "tests/support/RequireGl.h"

#include <Eigen/Geometry>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace Kestrion::GL
{
namespace
{
// Reads an input volume and maps the texel's texture coordinate through a matrix.
const char* const mapShader = R"(
uniform sampler3D inputImage;
uniform float gain;
uniform mat4 textureToWorld;
in vec3 texCoord;
out vec4 result;
void main()
{
	result = vec4(gain * texture(inputImage, texCoord).r, (textureToWorld * vec4(texCoord, 1.0)).xyz);
}
)";

TEST(GlImageProgram, EveryTexelOfA3DTextureMatchesTheCpu)
{
	KESTRION_REQUIRE_GL();
	// Three different extents make a swapped axis visible, since the values would land on other
	// texels.
	const Eigen::Vector3i dims(5, 4, 3);
	std::vector<float> input(static_cast<std::size_t>(dims.prod()));
	for (std::size_t i = 0; i < input.size(); ++i)
		input[i] = std::sin(0.7f * static_cast<float>(i)) * 10.0f;
	Texture source(dims, InternalFormat::R32F);
	ASSERT_TRUE(source.upload(input.data(), GL_FLOAT, 1));
	// Four channels: red takes the scaled input, the other three take the mapped coordinates.
	Texture target(dims, InternalFormat::RGBA32F);

	Eigen::Matrix4d textureToWorld = Eigen::Matrix4d::Identity();
	// Rotation times 40 plus a translation is not symmetric, so a matrix handed over in the wrong
	// storage order would give other coordinates.
	textureToWorld.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix() * 40.0;
	textureToWorld.topRightCorner<3, 1>() = Eigen::Vector3d(-12.5, 3.0, 100.0);

	ImageProgram program(mapShader, "", true);
	ASSERT_TRUE(program.valid());
	ASSERT_TRUE(program.enable());
	EXPECT_TRUE(program.bindTexture("inputImage", source, 0));
	{
		// A unit the driver does not have is refused; the sampler keeps reading what it read.
		Log::ScopedCapture capture;
		const Texture other(dims, InternalFormat::R32F);
		// 1 << 20 is unit 1048576. The comparison with input further down depends on this refusal
		// leaving the sampler on source, as other is given no values.
		EXPECT_FALSE(program.bindTexture("inputImage", other, 1 << 20));
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
	}
	EXPECT_TRUE(program.setArgument("gain", -1.5));
	EXPECT_TRUE(program.setArgument("textureToWorld", textureToWorld));
	ASSERT_TRUE(program.compute(target));
	program.disable();

	std::vector<float> out(static_cast<std::size_t>(dims.prod()) * 4);
	ASSERT_TRUE(target.download(out.data(), out.size() * sizeof(float), GL_FLOAT, 4));
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
			{
				// x runs fastest, then y, then z. Texel (1, 2, 1) of 5 x 4 x 3 has index (1 * 4 +
				// 2) * 5 + 1 = 31, and its four floats start at out[124].
				const std::size_t i = static_cast<std::size_t>((z * dims.y() + y) * dims.x() + x);
				// Coordinates refer to texel centres: x = 2 of 5 gives 2.5 / 5 = 0.5. Sampling
				// there yields the texel's own value, which is why input[i] can be compared
				// directly.
				const Eigen::Vector3d texCoord = (Eigen::Vector3d(x, y, z).array() + 0.5) / dims.cast<double>().array();
				const Eigen::Vector3d world = (textureToWorld * texCoord.homogeneous()).head<3>();
				ASSERT_NEAR(out[4 * i], -1.5 * input[i], 1e-5) << x << " " << y << " " << z;
				// World z lies above 100, where neighbouring floats are at least 7.6e-6 apart,
				// hence a wider tolerance than for the red channel.
				for (int c = 0; c < 3; ++c)
					ASSERT_NEAR(out[4 * i + 1 + c], world[c], 1e-4) << x << " " << y << " " << z;
			}
}

TEST(GlImageProgram, ARegionLeavesTheOtherTexelsAlone)
{
	KESTRION_REQUIRE_GL();
	const Eigen::Vector3i dims(4, 3, 3);
	// Nothing is uploaded, so the zeros expected outside the region are what the new texture
	// holds.
	Texture target(dims, InternalFormat::R32F);
	// Writes 1 + the texture coordinates, which stay those of the whole texture.
	ImageProgram program("in vec3 texCoord;\nout vec4 result;\nvoid main() { result = vec4(1.0 + texCoord.x + 10.0 * texCoord.y + 100.0 * texCoord.z); }\n", "",
		true);
	ImageProgram::Cuboid region;
	region.offset = Eigen::Vector3i(1, 1, 1);
	region.size = Eigen::Vector3i(2, 2, 1);
	ASSERT_TRUE(program.compute(target, region));

	std::vector<float> out(static_cast<std::size_t>(dims.prod()));
	ASSERT_TRUE(target.download(out.data(), out.size() * sizeof(float), GL_FLOAT, 1));
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
			{
				const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2 && z == 1;
				// Texel (1, 1, 1) expects 1 + 0.375 + 5 + 50 = 56.375. Coordinates relative to the
				// region would give 1 + 0.25 + 2.5 + 50 = 53.75 instead.
				const double expected = inside ? 1.0 + (x + 0.5) / 4 + 10.0 * (y + 0.5) / 3 + 100.0 * (z + 0.5) / 3 : 0.0;
				EXPECT_NEAR(out[static_cast<std::size_t>((z * dims.y() + y) * dims.x() + x)], expected, 1e-4) << x << " " << y << " " << z;
			}
}

TEST(GlImageProgram, IntegerTargetsReceiveExactValues)
{
	KESTRION_REQUIRE_GL();
	Texture target(Eigen::Vector3i(7, 5, 1), InternalFormat::R32I);
	// gl_FragCoord lies at pixel centres, so int() turns 0.5 into 0. Near 123456789 floats are 8
	// apart, and a detour through float would therefore merge neighbouring values.
	ImageProgram program("out ivec4 result;\nvoid main() { result = ivec4(int(gl_FragCoord.x) + 1000 * int(gl_FragCoord.y) - 123456789); }\n", "",
		true);
	ASSERT_TRUE(program.compute(target));
	std::vector<int> out(35);
	ASSERT_TRUE(target.download(out.data(), out.size() * sizeof(int), GL_INT, 1));
	for (int y = 0; y < 5; ++y)
		for (int x = 0; x < 7; ++x)
			EXPECT_EQ(out[static_cast<std::size_t>(y * 7 + x)], x + 1000 * y - 123456789);
}

TEST(GlImageProgram, RefusesRegionsOutsideTheTextureAndUnusablePrograms)
{
	KESTRION_REQUIRE_GL();
	Texture target(Eigen::Vector3i(4, 4, 2), InternalFormat::R32F);
	ImageProgram program("out vec4 result;\nvoid main() { result = vec4(1.0); }\n", "", true);
	Log::ScopedCapture capture;
	ImageProgram::Cuboid outside;
	// Along x the region would end at 3 + 2 = 5, one texel past the extent of 4.
	outside.offset = Eigen::Vector3i(3, 0, 0);
	outside.size = Eigen::Vector3i(2, 1, 1);
	EXPECT_FALSE(program.compute(target, outside));
	// An end past the largest int is outside too, not a wrapped-around number inside.
	ImageProgram::Cuboid farOutside;
	farOutside.offset = Eigen::Vector3i(std::numeric_limits<int>::max(), 0, 0);
	farOutside.size = Eigen::Vector3i(1, 1, 1);
	EXPECT_FALSE(program.compute(target, farOutside));
	EXPECT_EQ(capture.texts(Log::Error),
		(std::vector<std::string>{"Failed to run an image program: the region at (3, 0, 0) of 2 x 1 x 1 texels leaves the texture of 4 x 4 x 2",
			"Failed to run an image program: the region at (2147483647, 0, 0) of 1 x 1 x 1 texels leaves the texture of 4 x 4 x 2"}));

	capture.clear();
	ImageProgram broken("out vec4 result;\nvoid main() { result = missing; }\n", "", true);
	EXPECT_FALSE(broken.valid());
	EXPECT_FALSE(broken.compute(target));
	const auto texts = capture.texts(Log::Error);
	// One message comes from compiling in the constructor, the other from compute; asking valid()
	// adds none.
	ASSERT_EQ(texts.size(), 2u);
	// rfind with position 0 tests for a prefix. What follows it is the compiler's own log, whose
	// wording depends on the driver.
	EXPECT_EQ(texts[0].rfind("Failed to compile the fragment shader (fragment shader text):\n", 0), 0u) << texts[0];
	EXPECT_EQ(texts[1], "Failed to run an image program: it did not compile");
}
}
}
