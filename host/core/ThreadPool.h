#pragma once

#include "host/core/ThreadPlacement.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace Kestrion::Threading
{
/// A fixed set of worker threads running queued jobs in submission order.
class ThreadPool
{
public:
	/// `numThreads` 0 means one per hardware thread (at least one).
	explicit ThreadPool(unsigned numThreads = 0);
	/// Runs every job still queued, then joins the workers. One of its own jobs may delete the
	/// pool: the jobs queued behind it still run, and its worker ends as the job returns.
	~ThreadPool();
	ThreadPool(const ThreadPool&) = delete;
	ThreadPool& operator=(const ThreadPool&) = delete;

	/// The process-wide pool, one worker per hardware thread but one (the thread that starts a
	/// loop works in it), at least one, created on first use.
	static ThreadPool& global();

	unsigned size() const { return m_size; }

	/// The machine's hardware threads (at least 1), read once: the system reads a file for every
	/// query, which loops started tens of microseconds apart would pay each time.
	static unsigned hardwareThreads();

	/// Queues a job; its result or exception arrives through the future.
	template <typename F>
	auto submit(F&& job) -> std::future<std::invoke_result_t<std::decay_t<F>>>
	{
		using R = std::invoke_result_t<std::decay_t<F>>;
		auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
		std::future<R> result = task->get_future();
		post([task] { (*task)(); });
		return result;
	}

	/// Queues a job whose result nobody waits for; an exception it throws is logged.
	void post(std::function<void()> job);

	/// Waits until no job is queued or running. A timeout of 0 waits without limit. False when
	/// the time ran out, or when called from a worker of this pool (it would wait for itself).
	bool waitUntilFinished(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

	/// Calls body(i) for every i in [begin, end), spread over the workers and the calling
	/// thread, and returns when all calls are done. The calling thread takes part in the work, so
	/// a body running on this pool may itself call parallelFor without deadlock. The first
	/// exception thrown by a body is rethrown here after the running calls have finished;
	/// indices not yet started are then skipped.
	template <typename F>
	void parallelFor(std::int64_t begin, std::int64_t end, F&& body)
	{
		parallelForChunks(begin, end, [&body](std::int64_t first, std::int64_t last) {
			for (std::int64_t i = first; i < last; ++i)
				body(i);
		});
	}

	/// Calls body(first, last) over [0, count) in pieces of at least `grain` items (up to
	/// `piecesPerThread` per thread: the last pieces, taken while the others finish theirs, leave
	/// less time idle at the end than a few large ones would), on at most `threads` threads in
	/// all, the calling thread among them (1 or less: the calling thread alone). Pieces are taken one at a time, and the call returns once every piece
	/// is done, without waiting for a worker that never took one: when other processes hold the
	/// cores, the work goes on at the pace of the threads that run, never below the caller's own.
	template <typename F>
	void parallelPieces(std::int64_t count, std::int64_t grain, int threads, F&& body)
	{
		if (count <= 0)
			return;
		const std::int64_t pieces = threads <= 1 ? 1 : std::max<std::int64_t>(1, std::min<std::int64_t>(count / std::max<std::int64_t>(grain, 1), std::int64_t(threads) * piecesPerThread));
		if (pieces == 1)
		{
			body(std::int64_t(0), count);
			return;
		}
		parallelForChunks(
			0, pieces,
			[&body, count, pieces](std::int64_t first, std::int64_t last) {
				for (std::int64_t p = first; p < last; ++p)
					body(p * count / pieces, (p + 1) * count / pieces);
			},
			threads - 1, 1);
	}

	static constexpr std::int64_t piecesPerThread = 8;

	/// True on one of this pool's worker threads.
	bool isWorkerThread() const;

	/// The hardware threads that other processes leave free right now (the machine's runnable
	/// threads, less the caller and this pool's workers not asleep, taken from the hardware count;
	/// read at most every half millisecond, the fewest of the last three readings), at
	/// least 1 and at most `wanted`: a loop on more threads than that would take turns with those
	/// processes, and its calling thread, which runs the serial work between loops, with them.
	/// A `cautious` caller (a loop of some tens of microseconds, which loses more waiting for one
	/// helper that another process holds up than threads could save) is given the threads that
	/// all the recent readings left free.
	int freeThreads(int wanted, bool cautious = false) const;

private:
	struct Region;

	/// `maxHelpers` caps the workers asked to help (negative: as many as the chunks can use);
	/// `chunkSize` 0 or less sizes the chunks for a few per thread.
	void parallelForChunks(std::int64_t begin, std::int64_t end, const std::function<void(std::int64_t, std::int64_t)>& chunk,
						   std::int64_t maxHelpers = -1, std::int64_t chunkSize = 0);
	void workerLoop(unsigned index);
	/// Runs a job, logging what it throws.
	static void runJob(const std::function<void()>& job);
	/// Starts the workers, once, on the first loop or job that can use them; returns while they start.
	void startWorkers();
	/// Offers `region` to the idle workers directly, without queueing a job per helper; false
	/// when another caller's region holds the offer.
	bool offer(const std::shared_ptr<Region>& region);
	void withdraw();
	/// Wakes every sleeping worker and takes them off the sleepers' count.
	void wakeSleepers();
	/// Worker `index` helps with the region on offer, if any, unless enough helpers have joined it.
	void joinOffered(unsigned index);
	/// How many idle workers may watch for work: the hardware threads that other processes left
	/// free at the recent calls of `freeThreads`, less the caller's.
	int watchers() const;
	/// The threads other processes ran at the recent readings of the load: the fewest, or the most.
	int othersSeen(bool most) const;

	/// The number of workers, fixed before the first starts (they read it).
	const unsigned m_size;
	/// The workers' cores, and in the last slot the core of the thread whose loop is on offer.
	ThreadPlacement m_placement;
	/// Filled by the first worker as it starts the others; read only once `m_allStarted` holds.
	std::vector<std::thread> m_workers;
	std::once_flag m_startOnce;
	/// Whether the workers were started (the destructor joins them only then).
	std::atomic<bool> m_launched{false};
	std::mutex m_mutex;
	std::condition_variable m_started;
	bool m_allStarted = false;
	std::condition_variable m_jobAvailable;
	std::condition_variable m_idle;
	std::deque<std::function<void()>> m_jobs;
	std::size_t m_running = 0;
	bool m_stopping = false;
	/// Idle workers watch the queue length and the offer count for a moment before they sleep on
	/// `m_jobAvailable` (counted in `m_sleeping`): a loop that follows soon after the last one
	/// starts on every worker at once instead of after a wake-up each.
	std::atomic<std::size_t> m_queued{0};
	std::atomic<int> m_sleeping{0};
	/// Idle workers watching rather than asleep.
	std::atomic<int> m_watching{0};
	std::atomic<std::uint64_t> m_offers{0};
	/// The threads other processes ran at the last few calls of `freeThreads`.
	mutable std::array<std::atomic<int>, 3> m_recentOthers{};
	mutable std::atomic<unsigned> m_readings{0};
	/// When the load was last read, in microseconds of the steady clock.
	mutable std::atomic<std::int64_t> m_lastReading{std::numeric_limits<std::int64_t>::min() / 2};
	/// Guards the offered region for a handful of instructions at a time, while the workers that
	/// saw an offer all reach for it at once: a mutex would put most of them to sleep in the
	/// kernel, and each would join the loop a wake-up later.
	class SpinLock
	{
	public:
		void lock()
		{
			// A holder that other processes' threads pushed off its core is not spun for long:
			// after a while the waiter gives its core up in turn.
			for (unsigned spins = 0; m_held.exchange(true, std::memory_order_acquire);)
				while (m_held.load(std::memory_order_relaxed))
				{
					if (++spins % 256 == 0)
						std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
					__builtin_ia32_pause();
#endif
				}
		}
		void unlock() { m_held.store(false, std::memory_order_release); }

	private:
		std::atomic<bool> m_held{false};
	};
	SpinLock m_offerLock;
	std::shared_ptr<Region> m_offered;
};
}
