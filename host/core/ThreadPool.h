#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
	/// Runs every job still queued, then joins the workers.
	~ThreadPool();
	ThreadPool(const ThreadPool&) = delete;
	ThreadPool& operator=(const ThreadPool&) = delete;

	/// The process-wide pool, one worker per hardware thread, created on first use.
	static ThreadPool& global();

	unsigned size() const { return static_cast<unsigned>(m_workers.size()); }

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

	/// True on one of this pool's worker threads.
	bool isWorkerThread() const;

private:
	void parallelForChunks(std::int64_t begin, std::int64_t end, const std::function<void(std::int64_t, std::int64_t)>& chunk);
	void workerLoop();

	std::vector<std::thread> m_workers;
	std::mutex m_mutex;
	std::condition_variable m_jobAvailable;
	std::condition_variable m_idle;
	std::deque<std::function<void()>> m_jobs;
	std::size_t m_running = 0;
	bool m_stopping = false;
};
}
