#include "host/gl/VertexArray.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <vector>

namespace Kestrion::GL
{
namespace
{
// A fill that does not happen is refused with an error, and the array then draws nothing from it
// instead of claiming vertices it has no storage for.
TEST(GlVertexArray, AFillThatCannotHappenIsRefused)
{
	KESTRION_REQUIRE_GL();
	const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
	const float one[4] = {1, 2, 3, 4};
	struct Case
	{
		const char* name;
		const float* data;
		std::size_t count;
	};
	// 16 GiB the driver has no room for (nothing is read: the data pointer is null), and a count
	// whose size in bytes overflows.
	const Case cases[] = {{"more than the driver holds", nullptr, std::size_t(1) << 30}, {"bytes that overflow", one, std::size_t(1) << 62}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		VertexArray array;
		ASSERT_TRUE(array.setAttribute(0, triangle, 3));
		Log::ScopedCapture capture(1);
		EXPECT_FALSE(array.setAttribute(0, c.data, 4, c.count));
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
		EXPECT_LE(array.vertexCount(), 3u);
		array.draw(VertexArray::Primitive::Triangles);
	}
}
// A shader location beyond what the driver has is refused; the array keeps what it holds.
TEST(GlVertexArray, ALocationBeyondTheDriversIsRefused)
{
	KESTRION_REQUIRE_GL();
	const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
	VertexArray array;
	ASSERT_TRUE(array.setAttribute(0, triangle, 3));
	for (const unsigned int location : {1000u, 0xFFFFFFFFu})
	{
		Log::ScopedCapture capture(1);
		EXPECT_FALSE(array.setAttribute(location, triangle, 3)) << location;
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u) << location;
	}
	EXPECT_EQ(array.vertexCount(), 3u);
}
}
}
