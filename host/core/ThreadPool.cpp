#include "host/core/ThreadPool.h"

#include "host/core/Log.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace Kestrion::Threading
{
namespace
{
thread_local const ThreadPool* t_currentPool = nullptr;

/// Shared by the caller of parallelFor and its helper jobs; helpers that start after all chunks
/// are taken find nothing to do, so the caller never has to wait for a helper to start.
struct ParallelForState
{
	std::int64_t begin = 0;
	std::int64_t end = 0;
	std::int64_t chunkSize = 1;
	std::int64_t numChunks = 0;
	std::atomic<std::int64_t> nextChunk{0};
	std::atomic<bool> failed{false};
	std::mutex mutex;
	std::condition_variable allDone;
	std::int64_t doneChunks = 0;
	std::exception_ptr error;

	/// Runs chunks until none is left. The chunk function is touched only for a chunk taken here,
	/// so a helper that starts after the caller has returned never reaches it.
	void work(const std::function<void(std::int64_t, std::int64_t)>* chunk)
	{
		while (true)
		{
			const std::int64_t c = nextChunk.fetch_add(1);
			if (c >= numChunks)
				return;
			if (!failed)
			{
				// Unsigned so that ranges spanning most of the 64-bit span cannot overflow.
				const auto first = static_cast<std::uint64_t>(begin) + static_cast<std::uint64_t>(c) * static_cast<std::uint64_t>(chunkSize);
				const std::uint64_t remaining = static_cast<std::uint64_t>(end) - first;
				const std::uint64_t last = first + std::min(static_cast<std::uint64_t>(chunkSize), remaining);
				try
				{
					(*chunk)(static_cast<std::int64_t>(first), static_cast<std::int64_t>(last));
				}
				catch (...)
				{
					std::lock_guard<std::mutex> lock(mutex);
					if (!error)
						error = std::current_exception();
					failed = true;
				}
			}
			std::lock_guard<std::mutex> lock(mutex);
			if (++doneChunks == numChunks)
				allDone.notify_all();
		}
	}
};
}

ThreadPool::ThreadPool(unsigned numThreads)
{
	if (numThreads == 0)
		numThreads = std::max(1u, std::thread::hardware_concurrency());
	m_workers.reserve(numThreads);
	for (unsigned i = 0; i < numThreads; ++i)
		m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_stopping = true;
	}
	m_jobAvailable.notify_all();
	for (auto& worker : m_workers)
		worker.join();
}

ThreadPool& ThreadPool::global()
{
	static ThreadPool pool;
	return pool;
}

void ThreadPool::post(std::function<void()> job)
{
	if (!job)
		return;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_jobs.push_back(std::move(job));
	}
	m_jobAvailable.notify_one();
}

bool ThreadPool::waitUntilFinished(std::chrono::milliseconds timeout)
{
	if (isWorkerThread())
	{
		Log::log(Log::Error, "Core.ThreadPool", "Failed to wait for the thread pool: called from one of its own jobs");
		return false;
	}
	std::unique_lock<std::mutex> lock(m_mutex);
	auto finished = [this] { return m_jobs.empty() && m_running == 0; };
	if (timeout.count() <= 0)
	{
		m_idle.wait(lock, finished);
		return true;
	}
	return m_idle.wait_for(lock, timeout, finished);
}

bool ThreadPool::isWorkerThread() const
{
	return t_currentPool == this;
}

void ThreadPool::workerLoop()
{
	t_currentPool = this;
	while (true)
	{
		std::function<void()> job;
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			m_jobAvailable.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
			if (m_jobs.empty())
				return;  // stopping, and the queue is drained
			job = std::move(m_jobs.front());
			m_jobs.pop_front();
			++m_running;
		}
		try
		{
			job();
		}
		catch (const std::exception& e)
		{
			Log::logf(Log::Error, "Core.ThreadPool", "Failed to run a thread-pool job: {}", e.what());
		}
		catch (...)
		{
			Log::log(Log::Error, "Core.ThreadPool", "Failed to run a thread-pool job: unknown exception");
		}
		job = nullptr;  // release captured state before the pool counts the job as done
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			--m_running;
			if (m_jobs.empty() && m_running == 0)
				m_idle.notify_all();
		}
	}
}

void ThreadPool::parallelForChunks(std::int64_t begin, std::int64_t end, const std::function<void(std::int64_t, std::int64_t)>& chunk,
								   std::int64_t maxHelpers)
{
	if (end <= begin)
		return;
	auto state = std::make_shared<ParallelForState>();
	state->begin = begin;
	state->end = end;
	// Wide ranges can overflow end − begin; their length is computed unsigned.
	const auto count = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(begin);
	const std::uint64_t wantedChunks = std::min<std::uint64_t>(count, std::uint64_t(size()) * 4 + 1);
	auto ceilDiv = [](std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); };
	state->chunkSize = static_cast<std::int64_t>(ceilDiv(count, wantedChunks));
	state->numChunks = static_cast<std::int64_t>(ceilDiv(count, static_cast<std::uint64_t>(state->chunkSize)));

	// Helpers hold the chunk function by pointer: the caller returns only after every chunk is
	// done, and a helper that starts later takes no chunk.
	const auto* chunkPtr = &chunk;
	std::int64_t helpers = std::min<std::int64_t>(state->numChunks - 1, size());
	if (maxHelpers >= 0)
		helpers = std::min(helpers, maxHelpers);
	for (std::int64_t h = 0; h < helpers; ++h)
		post([state, chunkPtr] { state->work(chunkPtr); });
	state->work(&chunk);
	{
		std::unique_lock<std::mutex> lock(state->mutex);
		state->allDone.wait(lock, [&] { return state->doneChunks == state->numChunks; });
	}
	if (state->error)
		std::rethrow_exception(state->error);
}
}
