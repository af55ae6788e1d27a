#include "host/core/AllocationPolicy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace Kestrion
{
namespace
{
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ownAllocator = true;
#else
constexpr bool ownAllocator = false;
#endif

TEST(AllocationPolicyTest, ALargeBlockFreedAndAskedForAgainIsTheSameMemory)
{
	if (ownAllocator)
		GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
	// The policy is in force from load time. Under the C library's defaults the first round maps a
	// fresh block (and faults in every page) and unmaps it again; a size no other test uses keeps
	// earlier tests from having tuned the library already.
	const std::size_t bytes = 24u << 20;
	static_assert(24L << 20 <= AllocationPolicy::heapBlockLimit);
	for (int round = 0; round < 3; ++round)
	{
		void* first = std::malloc(bytes);
		ASSERT_NE(first, nullptr);
		std::memset(first, 1, bytes);
		std::free(first);
		void* second = std::malloc(bytes);
		EXPECT_EQ(second, first) << "round " << round;
		std::free(second);
	}
	EXPECT_TRUE(AllocationPolicy::apply());
}
}
}
