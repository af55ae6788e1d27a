/*
 * Checks a cache that derives compiled programs from one uncompiled prototype, keyed by the
 * includes and defines of the request. The fixture registers shaders in memory, and the tests tell
 * variants apart by pointer and by the value each one draws. They also pin down which program is
 * dropped when the cache is full and how failed variants are remembered.
 */
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryRepository.h"
#include "host/core/Resource.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/ProgramCache.h"
#include "host/gl/Texture.h"
#include "tests/support/RequireGl.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

namespace Kestrion::GL
{
namespace
{
/// A prototype whose shader needs VALUE, from the defines or from an include.
class GlProgramCache : public ::testing::Test
{
protected:
	void SetUp() override
	{
		KESTRION_REQUIRE_GL();
		m_repository.add("fill.frag", ByteBuffer::fromString("out vec4 result;\nvoid main() { result = vec4(VALUE); }\n"));
		m_repository.add("value.glsl", ByteBuffer::fromString("#define VALUE 3.0\n"));
		ASSERT_TRUE(Resource::addRepository(&m_repository));
	}

	static std::unique_ptr<ProgramCache> makeCache(int capacity)
	{
		// Compilation has to be deferred: fill.frag cannot compile until a variant supplies VALUE,
		// and an immediate attempt would log an error.
		return std::make_unique<ProgramCache>(std::make_unique<ImageProgram>("CacheTest/fill.frag", "", false,
												  ImageProgram::TextureCoordinates::Normalized, Compilation::Deferred),
			capacity);
	}

	/// What the program writes into a one-texel texture.
	static float run(Program& program)
	{
		// The cache hands out the base type, but compute belongs to ImageProgram. Another type or
		// a failed run gives -1, which no shader here writes.
		auto* image = dynamic_cast<ImageProgram*>(&program);
		Texture texture(Eigen::Vector3i(1, 1, 1), InternalFormat::R32F);
		if (!image || !image->compute(texture))
			return -1.0f;
		float value = 0.0f;
		texture.download(&value, sizeof(value), GL_FLOAT, 1);
		return value;
	}

	// The name is the first part of the resource paths, so "fill.frag" is requested as
	// "CacheTest/fill.frag".
	Resource::MemoryRepository m_repository{"CacheTest"};
};

TEST_F(GlProgramCache, OneCompiledImageProgramPerIncludesAndDefines)
{
	Log::ScopedCapture capture;
	auto cache = makeCache(10);
	EXPECT_TRUE(capture.records().empty()) << "the prototype must not compile without its defines";

	std::shared_ptr<Program> one = cache->getProgram({}, "#define VALUE 1.0");
	ASSERT_NE(one, nullptr);
	EXPECT_EQ(cache->getProgram({}, "#define VALUE 1.0"), one);
	EXPECT_EQ(run(*one), 1.0f);
	std::shared_ptr<Program> two = cache->getProgram({}, "#define VALUE 2.0");
	ASSERT_NE(two, nullptr);
	EXPECT_NE(two, one);
	EXPECT_EQ(run(*two), 2.0f);
	std::shared_ptr<Program> included = cache->getProgram({"CacheTest/value.glsl"}, "");
	ASSERT_NE(included, nullptr);
	EXPECT_EQ(run(*included), 3.0f);
	EXPECT_EQ(cache->size(), 3);
	EXPECT_TRUE(capture.records().empty());
}

TEST_F(GlProgramCache, DropsTheLeastRecentlyRequestedBeyondItsCapacity)
{
	auto cache = makeCache(2);
	auto a = cache->getProgram({}, "#define VALUE 1.0");
	auto b = cache->getProgram({}, "#define VALUE 2.0");
	// This request makes a the more recent of the two, so c pushes out b. Dropping by age of
	// insertion would remove a instead.
	EXPECT_EQ(cache->getProgram({}, "#define VALUE 1.0"), a);
	auto c = cache->getProgram({}, "#define VALUE 3.0");
	EXPECT_EQ(cache->size(), 2);
	EXPECT_EQ(cache->getProgram({}, "#define VALUE 1.0"), a);
	EXPECT_EQ(cache->getProgram({}, "#define VALUE 3.0"), c);
	// B was dropped: a new compilation, while the caller's copy stays usable.
	auto b2 = cache->getProgram({}, "#define VALUE 2.0");
	// b is still held here, so a new program cannot reuse its address and the pointers must
	// differ.
	EXPECT_NE(b2, b);
	EXPECT_EQ(run(*b), 2.0f);
}

TEST_F(GlProgramCache, AVariantThatDoesNotCompileIsReportedOnceAndRefusedAfterwards)
{
	auto cache = makeCache(10);
	Log::ScopedCapture capture;
	for (int request = 0; request < 3; ++request)
	{
		EXPECT_EQ(cache->getProgram({}, ""), nullptr);
		EXPECT_EQ(cache->getProgram({"CacheTest/absent.glsl"}, ""), nullptr);
	}
	EXPECT_EQ(cache->size(), 0);
	// Six requests cover two distinct variants, so two failures are remembered. They are counted
	// apart from size(), which stays 0.
	EXPECT_EQ(cache->failures(), 2);
	const auto texts = capture.texts(Log::Error);
	ASSERT_EQ(texts.size(), 2u) << "a failed variant is not compiled again";
	EXPECT_EQ(texts[0].rfind("Failed to compile the fragment shader CacheTest/fill.frag:\n", 0), 0u) << texts[0];
	EXPECT_EQ(texts[1], "Failed to compile the program CacheTest/fill.frag: shader resource 'CacheTest/absent.glsl' not found");

	// Clearing forgets the failures: the next request compiles (and reports) again.
	cache->clear();
	EXPECT_EQ(cache->failures(), 0);
	EXPECT_EQ(cache->getProgram({}, ""), nullptr);
	// The two earlier messages plus one from the repeated request after clear().
	EXPECT_EQ(capture.texts(Log::Error).size(), 3u);

	// Without a prototype there is nothing to derive a variant from, and a request yields null.
	ProgramCache empty(nullptr, 10);
	EXPECT_EQ(empty.getProgram({}, "#define VALUE 1.0"), nullptr);
}
}
}
