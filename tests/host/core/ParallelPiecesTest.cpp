/*
 * Checks how forEachPieceInParallel cuts a byte count into pieces, and how a callback that returns
 * false ends the work.
 */
#include "host/core/ParallelPieces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <tuple>
#include <vector>

namespace Kestrion
{
namespace
{
TEST(ParallelPieces, EveryByteIsHandedOutOnceWhateverTheThreadCount)
{
	for (const auto& [bytes, piece, threads] : std::vector<std::tuple<std::size_t, std::size_t, std::size_t>>{
			 {0, 4, 4}, {1, 4, 4}, {10, 4, 0}, {16, 4, 4}, {1001, 7, 3}, {1001, 0, 8}, {5, 100, 64}})
	{
		// The counters are atomic because callbacks may run on several threads at once.
		std::vector<std::atomic<int>> seen(bytes);
		EXPECT_TRUE(forEachPieceInParallel(bytes, piece, threads, [&](std::size_t begin, std::size_t length) {
			EXPECT_GT(length, 0u);
			for (std::size_t i = begin; i < begin + length; ++i)
				++seen[i];
			return true;
		}));
		for (std::size_t i = 0; i < bytes; ++i)
			ASSERT_EQ(seen[i], 1) << bytes << " " << piece << " " << threads << " at " << i;
	}
}

TEST(ParallelPieces, AFailedPieceFailsTheWholeAndStopsStartingNewOnes)
{
	std::atomic<int> calls{0};
	EXPECT_FALSE(forEachPieceInParallel(1000, 1, 1, [&](std::size_t begin, std::size_t) {
		++calls;
		return begin != 3;
	}));
	// One thread takes the pieces in order, so begins 0, 1, 2 and 3 are tried and the last of them
	// fails, which makes 4 calls.
	EXPECT_EQ(calls, 4);
	// With several threads the pieces in flight finish, but far from all are started.
	calls = 0;
	EXPECT_FALSE(forEachPieceInParallel(100'000, 1, 4, [&](std::size_t begin, std::size_t) {
		++calls;
		return begin != 0;
	}));
	EXPECT_LT(calls, 100'000);
}
}
}
