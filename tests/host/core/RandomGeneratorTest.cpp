#include "tests/support/LogCapture.h"
#include "host/core/RandomGenerator.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <set>

using namespace Kestrion;
using Random::Generator;

namespace
{
/// A thousand draws all lie in [low, high], or [low, high) when the top is excluded.
template <typename T, typename Draw>
void expectDrawsWithin(Draw draw, T low, T high, bool highIncluded)
{
	for (int i = 0; i < 1000; ++i)
	{
		const T v = draw();
		ASSERT_GE(v, low);
		if (highIncluded)
			ASSERT_LE(v, high);
		else
			ASSERT_LT(v, high);
	}
}
}

TEST(RandomGenerator, SeedFixesTheSequenceOnEveryPlatform)
{
	// Pinned outputs: a change here changes every seeded result of the module (sampled points,
	// shuffled sample files), so it must be deliberate.
	Generator g(42);
	EXPECT_EQ(g.next(), 0x287472e87ff5705aull);
	EXPECT_EQ(g.next(), 0xbbd190b04ed0b545ull);
	EXPECT_EQ(g.next(), 0xb6cee3580db14880ull);

	Generator h(10);
	std::vector<unsigned> draws;
	for (int i = 0; i < 10; ++i)
		draws.push_back(h.getUniformInteger<unsigned>(0u, 9u));
	EXPECT_EQ(draws, (std::vector<unsigned>{1, 4, 2, 3, 5, 4, 3, 4, 1, 1}));

	// Re-seeding restarts the sequence; other seeds give other sequences.
	g.seed(42);
	EXPECT_EQ(g(), 0x287472e87ff5705aull);
	EXPECT_NE(Generator(43).next(), 0x287472e87ff5705aull);
	EXPECT_EQ(Generator(7).engine(), Generator(7).engine());
}

TEST(RandomGenerator, UniformIntegerStaysInsideInclusiveBounds)
{
	Generator g(1);
	expectDrawsWithin([&] { return g.getUniformInteger(-5, 5); }, -5, 5, true);
	EXPECT_EQ(g.getUniformInteger(7, 7), 7);
	EXPECT_EQ(g.getUniformInteger<unsigned>(0u, 0u), 0u);

	// Full ranges of signed and small types: no overflow in the span.
	std::set<std::int64_t> signs;
	for (int i = 0; i < 64; ++i)
		signs.insert(g.getUniformInteger(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()) < 0 ? -1 : 1);
	EXPECT_EQ(signs.size(), 2u);
	std::set<int> bytes;
	for (int i = 0; i < 5000; ++i)
		bytes.insert(g.getUniformInteger<std::uint8_t>(0, 255));
	EXPECT_EQ(bytes.size(), 256u);
}

TEST(RandomGenerator, UniformIntegerIsUnbiased)
{
	// A span that does not divide 2^64 evenly is where a plain modulo would be biased.
	Generator g(2024);
	std::array<int, 10> counts{};
	const int n = 100000;
	for (int i = 0; i < n; ++i)
		++counts[g.getUniformInteger(0, 9)];
	for (int c : counts)
		EXPECT_NEAR(c, n / 10, n / 10 * 0.05);
}

TEST(RandomGenerator, UniformReal)
{
	Generator g(3);
	expectDrawsWithin([&] { return g.getUniformReal(-2.0, 3.0); }, -2.0, 3.0, false);
	EXPECT_EQ(g.getUniformReal(1.5, 1.5), 1.5);
	const double wide = g.getUniformReal(-DBL_MAX, DBL_MAX);
	EXPECT_TRUE(std::isfinite(wide));
	const double unit = g.getUniformUnit();
	EXPECT_GE(unit, 0.0);
	EXPECT_LT(unit, 1.0);
}

TEST(RandomGenerator, InvalidRangesReturnTheLowBoundWithAnError)
{
	Generator g(5);
	Generator untouched(5);
	Log::ScopedCapture capture(1);
	EXPECT_EQ(g.getUniformInteger(5, 4), 5);
	EXPECT_EQ(g.getUniformReal(2.0, 1.0), 2.0);
	EXPECT_TRUE(std::isnan(g.getUniformReal(std::numeric_limits<double>::quiet_NaN(), 1.0)));
	EXPECT_EQ(g.getUniformReal(0.0, std::numeric_limits<double>::infinity()), 0.0);
	EXPECT_EQ(capture.records().size(), 4u);
	for (const auto& r : capture.records())
	{
		EXPECT_EQ(r.level, Log::Error);
		EXPECT_EQ(r.category, "Core.Random");
	}
	// A refused draw consumes nothing.
	EXPECT_EQ(g.next(), untouched.next());
}
