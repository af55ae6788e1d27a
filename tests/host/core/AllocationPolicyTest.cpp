#include "host/core/AllocationPolicy.h"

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

TEST(AllocationPolicyTest, FreshStorageKeepsTheElementsAndZeroesTheRest)
{
	// Small and large growth (the large one moves the elements to advised storage), then a
	// shrink that keeps the storage.
	std::vector<std::int32_t> values{7, -3, 11};
	for (const std::size_t count : {std::size_t(5), AllocationPolicy::hugePageBufferFrom / 4 + 3, std::size_t(4)})
	{
		AllocationPolicy::resizeFresh(values, count);
		ASSERT_EQ(values.size(), count);
		EXPECT_EQ(values[0], 7);
		EXPECT_EQ(values[1], -3);
		EXPECT_EQ(values[2], 11);
		EXPECT_TRUE(std::all_of(values.begin() + 3, values.end(), [](std::int32_t v) { return v == 0; }));
	}
	EXPECT_GE(values.capacity(), AllocationPolicy::hugePageBufferFrom / 4);
	// Advice on memory that is not a whole huge page, or none at all, is ignored.
	AllocationPolicy::adviseHugePages(values.data(), 100);
	AllocationPolicy::adviseHugePages(nullptr, AllocationPolicy::hugePageBufferFrom);
}

TEST(AllocationPolicyTest, HugePagesAreAskedForOnlyWhereNoFaultWaitsForThem)
{
	// The defrag settings as Linux shows them, the one in force in brackets: only "defer" and
	// "never" let a fault take a small page when no huge page is free.
	const struct
	{
		const char* setting;
		bool withoutWaiting;
	} cases[] = {
		{"always defer defer+madvise [madvise] never", false},
		{"[always] defer defer+madvise madvise never", false},
		{"always defer [defer+madvise] madvise never", false},
		{"always [defer] defer+madvise madvise never", true},
		{"always defer defer+madvise madvise [never]", true},
		{"", false},
		{"defer never", false},
		{"always [defer", false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(AllocationPolicy::hugePagesComeWithoutWaiting(c.setting), c.withoutWaiting) << c.setting;
}
}
}
