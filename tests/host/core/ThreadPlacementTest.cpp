#include "host/core/ThreadPlacement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

#include <sched.h>

using namespace Kestrion;
using Threading::ThreadPlacement;

namespace
{
std::vector<int> allowedCores()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	std::vector<int> cores;
	if (sched_getaffinity(0, sizeof set, &set) == 0)
		for (int c = 0; c < CPU_SETSIZE; ++c)
			if (CPU_ISSET(c, &set))
				cores.push_back(c);
	return cores;
}

cpu_set_t setOf(std::initializer_list<int> cores)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	for (int c : cores)
		CPU_SET(c, &set);
	return set;
}

/// Runs `body` on a thread of its own that starts on `core` and may then also run on `other`.
template <class Body>
void onThreadFrom(int core, int other, Body body)
{
	std::thread thread([&] {
		cpu_set_t one = setOf({core});
		cpu_set_t two = setOf({core, other});
		ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
		ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
		body();
	});
	thread.join();
}

/// Settles `slot` from a thread on `core` that may also run on `other`; the scheduler may move
/// that thread before it looks, so this tries until it looked from `core`. Whether it moved.
bool settleFrom(ThreadPlacement& placement, unsigned slot, int core, int other)
{
	for (int attempt = 0; attempt < 100; ++attempt)
	{
		bool moved = false;
		bool lookedFromCore = false;
		onThreadFrom(core, other, [&] {
			moved = placement.settle(slot);
			lookedFromCore = moved || placement.core(slot) == core;
			if (moved)
			{
				EXPECT_EQ(placement.core(slot), other);
				EXPECT_EQ(sched_getcpu(), other);
				cpu_set_t after;
				CPU_ZERO(&after);
				sched_getaffinity(0, sizeof after, &after);
				EXPECT_EQ(CPU_COUNT(&after), 2) << "the thread may run where it could before";
			}
		});
		if (lookedFromCore)
			return moved;
	}
	ADD_FAILURE() << "never ran on core " << core;
	return false;
}

void recordFrom(ThreadPlacement& placement, unsigned slot, int core)
{
	std::thread thread([&] {
		cpu_set_t one = setOf({core});
		ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
		placement.record(slot);
	});
	thread.join();
}
}

TEST(ThreadPlacement, OfTwoThreadsOnOneCoreTheHigherSlotMovesAndTheCallersSlotNever)
{
	const std::vector<int> cores = allowedCores();
	if (cores.size() < 2)
		GTEST_SKIP() << "one core: nothing to move to";
	const int shared = cores[0];
	const int free = cores[1];

	// Records stay fresh for the whole test, however slowly a loaded machine runs it.
	constexpr auto longAgo = std::chrono::seconds(60);
	ThreadPlacement placement(4, longAgo);
	recordFrom(placement, 1, shared);
	EXPECT_EQ(placement.core(1), shared);
	// The lower slot stays; a higher one moves to the core no slot holds.
	EXPECT_FALSE(settleFrom(placement, 0, shared, free));
	recordFrom(placement, 1, shared);
	EXPECT_TRUE(settleFrom(placement, 2, shared, free));
	// Nothing free to move to: it stays.
	recordFrom(placement, 1, shared);
	recordFrom(placement, 0, free);
	EXPECT_FALSE(settleFrom(placement, 2, shared, free));

	// The last slot is the caller's: a thread that finds it on its core moves, it never does.
	ThreadPlacement callers(2, longAgo);
	recordFrom(callers, 1, shared);
	EXPECT_TRUE(settleFrom(callers, 0, shared, free));
	recordFrom(callers, 0, shared);
	EXPECT_FALSE(settleFrom(callers, 1, shared, free));
}

TEST(ThreadPlacement, SleepingAndStaleThreadsHoldNoCore)
{
	const std::vector<int> cores = allowedCores();
	if (cores.size() < 2)
		GTEST_SKIP() << "one core: nothing to move to";
	const int shared = cores[0];
	const int free = cores[1];
	ThreadPlacement placement(3, std::chrono::milliseconds(20));
	EXPECT_EQ(placement.core(0), -1);
	EXPECT_EQ(placement.core(7), -1);
	EXPECT_FALSE(placement.settle(7));

	recordFrom(placement, 0, shared);
	placement.leave(0);
	EXPECT_EQ(placement.core(0), -1);
	EXPECT_FALSE(settleFrom(placement, 1, shared, free));

	// A record from longer ago tells nothing of where that thread is now.
	placement.leave(1);
	recordFrom(placement, 0, shared);
	std::this_thread::sleep_for(std::chrono::milliseconds(40));
	EXPECT_EQ(placement.core(0), -1);
	EXPECT_FALSE(settleFrom(placement, 1, shared, free));
}
