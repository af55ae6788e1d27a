#include "tests/support/LogCapture.h"
#include "host/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <stdexcept>

using namespace Kestrion;
using Threading::ThreadPool;

TEST(ThreadPool, SubmitDeliversResultsAndExceptions)
{
	ThreadPool pool(3);
	EXPECT_EQ(pool.size(), 3u);
	auto sum = pool.submit([] { return 40 + 2; });
	auto text = pool.submit([] { return std::string("done"); });
	auto failure = pool.submit([]() -> int { throw std::runtime_error("boom"); });
	EXPECT_EQ(sum.get(), 42);
	EXPECT_EQ(text.get(), "done");
	EXPECT_THROW(failure.get(), std::runtime_error);

	// The caller of a loop is its other thread.
	EXPECT_EQ(ThreadPool::global().size(), std::max(2u, std::thread::hardware_concurrency()) - 1);
}

TEST(ThreadPool, WaitUntilFinishedAndDestructorRunEveryQueuedJob)
{
	std::atomic<int> counter{0};
	{
		ThreadPool pool(2);
		for (int i = 0; i < 200; ++i)
			pool.post([&counter] { ++counter; });
		EXPECT_TRUE(pool.waitUntilFinished(std::chrono::milliseconds(0)));
		EXPECT_EQ(counter, 200);

		for (int i = 0; i < 100; ++i)
			pool.post([&counter] { ++counter; });
	}
	// The destructor drains the queue before joining.
	EXPECT_EQ(counter, 300);
}

TEST(ThreadPool, APoolGoneBeforeItsWorkersStartedJoinsThemAll)
{
	// The first worker starts the others: a pool destroyed at once, or given work at once, waits
	// for them and loses no job.
	for (int round = 0; round < 20; ++round)
	{
		std::atomic<int> counter{0};
		{
			ThreadPool idle(6);
		}
		{
			ThreadPool pool(6);
			pool.post([&counter] { ++counter; });
			pool.parallelFor(0, 64, [&counter](std::int64_t) { ++counter; });
		}
		EXPECT_EQ(counter, 65);
	}
}

namespace
{
size_t threadsOfThisProcess()
{
	size_t count = 0;
	for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
		++count;
	return count;
}
}

TEST(ThreadPool, WorkersStartOnlyWhenALoopOrJobCanUseThem)
{
	// A process whose loops all run on one thread pays for no workers.
	const size_t before = threadsOfThisProcess();
	ThreadPool pool(4);
	std::atomic<std::int64_t> sum{0};
	pool.parallelPieces(1000, 10, 1, [&](std::int64_t first, std::int64_t last) { sum += last - first; });
	EXPECT_EQ(pool.freeThreads(1), 1);
	EXPECT_EQ(sum, 1000);
	EXPECT_EQ(threadsOfThisProcess(), before);

	pool.parallelFor(0, 64, [&](std::int64_t) { ++sum; });
	EXPECT_EQ(sum, 1064);
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (threadsOfThisProcess() < before + 4 && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(threadsOfThisProcess(), before + 4);
	pool.post([&] { ++sum; });
	pool.waitUntilFinished();
	EXPECT_EQ(sum, 1065);
	EXPECT_EQ(threadsOfThisProcess(), before + 4);
}

TEST(ThreadPool, WaitTimesOutWhileAJobRuns)
{
	ThreadPool pool(1);
	std::promise<void> release;
	std::shared_future<void> gate = release.get_future().share();
	pool.post([gate] { gate.wait(); });
	EXPECT_FALSE(pool.waitUntilFinished(std::chrono::milliseconds(20)));
	release.set_value();
	EXPECT_TRUE(pool.waitUntilFinished());
}

TEST(ThreadPool, PostedExceptionIsLoggedAndThePoolGoesOn)
{
	Log::ScopedCapture capture(1);
	ThreadPool pool(1);
	pool.post([] { throw std::runtime_error("job failed"); });
	std::atomic<bool> ran{false};
	pool.post([&ran] { ran = true; });
	pool.waitUntilFinished();
	EXPECT_TRUE(ran);
	EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Failed to run a thread-pool job: job failed"}));
}

TEST(ThreadPool, WaitingFromOwnJobIsRefused)
{
	Log::ScopedCapture capture(1);
	ThreadPool pool(2);
	auto result = pool.submit([&pool] { return pool.waitUntilFinished(); });
	EXPECT_FALSE(result.get());
	EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Failed to wait for the thread pool: called from one of its own jobs"}));
}

TEST(ThreadPool, AJobMayDeleteItsOwnPool)
{
	// The jobs queued behind it still run, on the other workers or, with none, on its own.
	for (const unsigned workers : {1u, 3u})
	{
		std::atomic<int> ran{0};
		std::atomic<bool> queued{false};
		std::promise<void> deleted;
		auto* pool = new ThreadPool(workers);
		pool->post([&] {
			while (!queued)
				std::this_thread::yield();
			delete pool;
			deleted.set_value();
		});
		for (int i = 0; i < 20; ++i)
			pool->post([&ran] { ++ran; });
		queued = true;
		ASSERT_EQ(deleted.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready) << workers << " workers";
		EXPECT_EQ(ran, 20) << workers << " workers";
	}
}

TEST(ThreadPool, ParallelForVisitsEveryIndexOnce)
{
	ThreadPool pool(4);
	const struct
	{
		std::int64_t begin, end;
	} ranges[] = {{0, 0}, {5, 3}, {0, 1}, {0, 7}, {-20, 13}, {0, 1000}};
	for (const auto& r : ranges)
	{
		const std::int64_t n = std::max<std::int64_t>(0, r.end - r.begin);
		std::vector<std::atomic<int>> hits(static_cast<std::size_t>(n));
		pool.parallelFor(r.begin, r.end, [&](std::int64_t i) {
			ASSERT_GE(i, r.begin);
			ASSERT_LT(i, r.end);
			++hits[static_cast<std::size_t>(i - r.begin)];
		});
		for (const auto& h : hits)
			EXPECT_EQ(h.load(), 1);
	}
}

TEST(ThreadPool, NestedParallelForDoesNotDeadlock)
{
	for (unsigned threads : {1u, 2u})
	{
		ThreadPool pool(threads);
		std::atomic<int> total{0};
		pool.parallelFor(0, 8, [&](std::int64_t) { pool.parallelFor(0, 100, [&](std::int64_t) { ++total; }); });
		EXPECT_EQ(total, 800);
		// Also when every worker is inside a job that runs parallelFor.
		std::vector<std::future<void>> jobs;
		for (unsigned j = 0; j < threads; ++j)
			jobs.push_back(pool.submit([&] { pool.parallelFor(0, 50, [&](std::int64_t) { ++total; }); }));
		for (auto& job : jobs)
			job.get();
		EXPECT_EQ(total, 800 + 50 * static_cast<int>(threads));
	}
}

TEST(ThreadPool, ParallelForRethrowsTheFirstException)
{
	ThreadPool pool(3);
	std::atomic<int> calls{0};
	EXPECT_THROW(pool.parallelFor(0, 1000,
								  [&](std::int64_t i) {
									  ++calls;
									  if (i == 10)
										  throw std::invalid_argument("bad index");
								  }),
				 std::invalid_argument);
	EXPECT_LT(calls.load(), 1000);
	// The pool is still usable afterwards.
	std::atomic<int> after{0};
	pool.parallelFor(0, 10, [&](std::int64_t) { ++after; });
	EXPECT_EQ(after, 10);
}

TEST(ThreadPool, ConcurrentCallersEachGetEveryIndexOnceAndNoMoreThreadsThanAsked)
{
	ThreadPool pool(4);
	// Two callers at once: one's helpers are offered to the idle workers, the other's queued.
	std::vector<std::atomic<int>> hits(2 * 5000);
	std::vector<std::thread> callers;
	for (int c = 0; c < 2; ++c)
		callers.emplace_back([&, c] {
			for (int round = 0; round < 20; ++round)
				pool.parallelFor(0, 5000, [&](std::int64_t i) { ++hits[static_cast<size_t>(c * 5000 + i)]; });
		});
	for (auto& caller : callers)
		caller.join();
	for (const auto& h : hits)
		ASSERT_EQ(h.load(), 20);

	// A cap on the threads holds even when every worker is idle and could join.
	for (int threads : {1, 2, 3})
	{
		std::mutex mutex;
		std::set<std::thread::id> seen;
		pool.parallelPieces(64, 1, threads, [&](std::int64_t, std::int64_t) {
			std::this_thread::sleep_for(std::chrono::microseconds(200));
			std::lock_guard<std::mutex> lock(mutex);
			seen.insert(std::this_thread::get_id());
		});
		EXPECT_LE(seen.size(), static_cast<size_t>(threads));
	}
}

TEST(ThreadPool, WorkersAsleepAfterAnIdleSpellJoinTheNextLoop)
{
	ThreadPool pool(2);
	for (int round = 0; round < 5; ++round)
	{
		// Long enough for every worker to stop watching and sleep.
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		// Each piece waits for a second thread to arrive: a worker that is never woken leaves the
		// caller to run both pieces itself once the wait runs out.
		std::atomic<int> arrived{0};
		std::mutex mutex;
		std::set<std::thread::id> ran;
		pool.parallelPieces(2, 1, 2, [&](std::int64_t, std::int64_t) {
			++arrived;
			const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
			while (arrived.load() < 2 && std::chrono::steady_clock::now() < until)
				std::this_thread::yield();
			std::lock_guard<std::mutex> lock(mutex);
			ran.insert(std::this_thread::get_id());
		});
		EXPECT_EQ(ran.size(), 2u) << "round " << round;
	}
}

TEST(ThreadPool, FreeThreadsLeaveOutTheCoresOtherThreadsHold)
{
	ThreadPool& pool = ThreadPool::global();
	const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
	for (int wanted : {-3, 0, 1})
		EXPECT_EQ(pool.freeThreads(wanted), 1);
	const int free = pool.freeThreads(hardware);
	EXPECT_GE(free, 1);
	EXPECT_LE(free, hardware);

	// Threads of other work that keep every core busy leave one for the caller at most.
	std::atomic<bool> stop{false};
	std::vector<std::thread> busy;
	for (int i = 0; i < hardware; ++i)
		busy.emplace_back([&] {
			while (!stop.load())
			{
			}
		});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	int fewest = hardware;
	// The machine is read at most every half millisecond.
	for (int i = 0; i < 20; ++i)
	{
		fewest = std::min(fewest, pool.freeThreads(hardware));
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	stop = true;
	for (auto& thread : busy)
		thread.join();
	EXPECT_LE(fewest, std::max(1, hardware / 4));
}
