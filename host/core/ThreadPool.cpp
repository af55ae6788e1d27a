#include "host/core/ThreadPool.h"

#include "host/core/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Kestrion::Threading
{
namespace
{
thread_local const ThreadPool* t_currentPool = nullptr;
// Set when a job deletes the pool of the worker running it: the worker then ends without
// touching the freed pool.
thread_local bool t_poolDeletedByJob = false;

// A worker out of work watches for more this long before it sleeps: the loops of one registration
// step follow each other with up to a few hundred microseconds of serial work between them, and a
// worker woken from sleep (on a virtual machine, a halted virtual core) joins the next loop late.
constexpr auto watchTime = std::chrono::microseconds(500);
// How often `freeThreads` reads the machine's load.
constexpr auto readingInterval = std::chrono::microseconds(500);

unsigned workersFor(unsigned numThreads)
{
	return numThreads == 0 ? ThreadPool::hardwareThreads() : numThreads;
}

/// The machine's runnable threads, from the open "/proc/loadavg" ("... running/total last-pid").
std::optional<int> runningOf(int loadavg)
{
	char text[128];
	const ssize_t length = pread(loadavg, text, sizeof text - 1, 0);
	if (length <= 0)
		return std::nullopt;
	text[length] = '\0';
	double averages[3];
	int running = 0;
	int total = 0;
	if (std::sscanf(text, "%lf %lf %lf %d/%d", &averages[0], &averages[1], &averages[2], &running, &total) != 5 || running < 1)
		return std::nullopt;
	return running;
}

/// Watches `ready` until it holds or the watch time is over; true when it holds.
template <class Predicate>
bool watch(Predicate ready)
{
	const auto until = std::chrono::steady_clock::now() + watchTime;
	for (unsigned i = 0;; ++i)
	{
		if (ready())
			return true;
		if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until)
			return false;
#if defined(__x86_64__) || defined(__i386__)
		__builtin_ia32_pause();
#endif
	}
}
}

/// Shared by the caller of parallelFor and its helpers; helpers that start after all chunks are
/// taken find nothing to do, so the caller never has to wait for a helper to start.
struct ThreadPool::Region
{
	std::int64_t begin = 0;
	std::int64_t end = 0;
	std::int64_t chunkSize = 1;
	std::int64_t numChunks = 0;
	const std::function<void(std::int64_t, std::int64_t)>* chunk = nullptr;
	/// Helpers that may still join an offered region.
	std::atomic<std::int64_t> openSeats{0};
	std::atomic<std::int64_t> nextChunk{0};
	std::atomic<bool> failed{false};
	std::atomic<std::int64_t> doneChunks{0};
	std::mutex mutex;
	std::condition_variable allDone;
	std::exception_ptr error;

	/// Runs chunks until none is left. The chunk function is touched only for a chunk taken here,
	/// so a helper that starts after the caller has returned never reaches it.
	void work()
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
			if (doneChunks.fetch_add(1) + 1 == numChunks)
			{
				// Under the lock: the caller is either before its check or asleep on the condition.
				std::lock_guard<std::mutex> lock(mutex);
				allDone.notify_all();
			}
		}
	}

	/// Takes a helper's seat, if one is left, and works.
	void join()
	{
		if (openSeats.fetch_sub(1) > 0)
			work();
	}

	bool finished() const { return doneChunks.load() == numChunks; }
};

ThreadPool::ThreadPool(unsigned numThreads)
	: m_size(workersFor(numThreads))
	, m_placement(m_size + 1)
{
	m_workers.resize(m_size);
}

void ThreadPool::startWorkers()
{
	// Started on first need: a process whose loops all run on one thread never pays for the
	// workers (stacks, clones, an allocator arena each). A thread takes tens of microseconds to
	// start: the first worker starts the others, so that the caller's first loop waits for one
	// start, not for all of them. A loop does not wait for a worker that has not started yet.
	std::call_once(m_startOnce, [this] {
		m_workers[0] = std::thread([this] {
			for (unsigned i = 1; i < m_size; ++i)
			{
				try
				{
					m_workers[i] = std::thread([this, i] { workerLoop(i); });
				}
				catch (const std::system_error& e)
				{
					Log::logf(Log::Error, "Core.ThreadPool", "Failed to start a thread-pool worker: {}", e.what());
					break;
				}
			}
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_allStarted = true;
			}
			m_started.notify_all();
			workerLoop(0);
		});
		m_launched = true;
	});
}

ThreadPool::~ThreadPool()
{
	if (!m_launched)
		return;
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		// The workers are joined once the first has started them all.
		m_started.wait(lock, [this] { return m_allStarted; });
		m_stopping = true;
	}
	m_jobAvailable.notify_all();
	// A job may delete its own pool: its worker cannot join itself, so it is let go, and it ends
	// as the job returns.
	const bool fromOwnJob = isWorkerThread();
	for (auto& worker : m_workers)
	{
		if (!worker.joinable())
			continue;
		if (worker.get_id() == std::this_thread::get_id())
			worker.detach();
		else
			worker.join();
	}
	if (!fromOwnJob)
		return;
	// The other workers drained the queue before they ended; a pool of one worker has none, and
	// the jobs queued behind this one run here.
	while (!m_jobs.empty())
	{
		std::function<void()> job = std::move(m_jobs.front());
		m_jobs.pop_front();
		runJob(job);
	}
	t_currentPool = nullptr;
	t_poolDeletedByJob = true;
}

void ThreadPool::runJob(const std::function<void()>& job)
{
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
}

unsigned ThreadPool::hardwareThreads()
{
	static const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
	return threads;
}

ThreadPool& ThreadPool::global()
{
	// The thread that starts a loop works in it: with one worker fewer than hardware threads, a
	// loop's threads and the watching workers each have a core of their own.
	static ThreadPool pool(std::max(2u, hardwareThreads()) - 1);
	return pool;
}

void ThreadPool::post(std::function<void()> job)
{
	if (!job)
		return;
	startWorkers();
	bool wake = false;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_jobs.push_back(std::move(job));
		m_queued.fetch_add(1);
		// A sleeper counts itself under the lock before it sleeps, so it is seen here and taken
		// off the count as it is woken; a watching worker needs no call.
		if (m_sleeping.load() > 0)
		{
			m_sleeping.fetch_sub(1);
			wake = true;
		}
	}
	if (wake)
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

int ThreadPool::freeThreads(int wanted, bool cautious) const
{
	if (wanted <= 1)
		return 1;
	const int hardware = static_cast<int>(hardwareThreads());
	// The loops of one step come a few tens of microseconds apart: the machine is read at most
	// every so often, and the loops in between take the last readings.
	const std::int64_t time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
	std::int64_t last = m_lastReading.load(std::memory_order_relaxed);
	if (time - last >= readingInterval.count() && m_lastReading.compare_exchange_strong(last, time))
	{
		// "/proc/loadavg" ends with "running/total last-pid"; running counts the caller itself.
		// The file stays open: a read at offset 0 gives the figures of the moment.
		static const int file = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
		const std::optional<int> running = file >= 0 ? runningOf(file) : std::nullopt;
		if (!running)
			return wanted;
		// This process's runnable threads count there too: the caller and the workers not asleep
		// (none before they are started).
		const int awake = m_launched ? std::max(0, static_cast<int>(size()) - m_sleeping.load()) : 0;
		const int now = std::max(0, *running - 1 - awake);
		m_recentOthers[m_readings.fetch_add(1) % m_recentOthers.size()] = now;
	}
	// Short bursts (kernel work on every core after a large buffer is given back, say) come and
	// go between readings; processes that hold cores stay: the fewest of the last few count, or,
	// for a cautious caller, the most.
	return std::clamp(hardware - othersSeen(cautious), 1, wanted);
}

int ThreadPool::othersSeen(bool most) const
{
	int others = most ? 0 : std::numeric_limits<int>::max();
	for (const auto& reading : m_recentOthers)
		others = most ? std::max(others, reading.load(std::memory_order_relaxed)) : std::min(others, reading.load(std::memory_order_relaxed));
	return others;
}

int ThreadPool::watchers() const
{
	const int hardware = static_cast<int>(hardwareThreads());
	return std::clamp(hardware - 1 - othersSeen(false), 0, static_cast<int>(size()));
}

bool ThreadPool::isWorkerThread() const
{
	return t_currentPool == this;
}

void ThreadPool::workerLoop(unsigned index)
{
	t_currentPool = this;
	// Nothing seen yet: a worker that starts while a loop is on offer (a new pool's first) joins it.
	std::uint64_t seen = 0;
	while (true)
	{
		// Cores that other processes hold are not watched on: a watcher there takes turns with
		// them, and with the caller's serial work.
		if (m_watching.fetch_add(1) < watchers())
			watch([&] { return m_queued.load(std::memory_order_relaxed) > 0 || m_offers.load(std::memory_order_relaxed) != seen; });
		m_watching.fetch_sub(1);
		if (const std::uint64_t offers = m_offers.load(); offers != seen)
		{
			seen = offers;
			joinOffered(index);
			continue;
		}
		std::function<void()> job;
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			if (!m_stopping && m_jobs.empty())
			{
				// Counted before the offer count is read again: an offer made after that read
				// sees the sleeper and wakes it under this lock. The waker takes it off the count,
				// so that a woken worker that has not run yet is not taken for a sleeping one; a
				// wake-up nobody sent leaves it counted twice, which costs a needless call at most.
				const auto ready = [&] { return m_stopping || !m_jobs.empty() || m_offers.load() != seen; };
				m_placement.leave(index);
				while (true)
				{
					m_sleeping.fetch_add(1);
					if (ready())
					{
						m_sleeping.fetch_sub(1);
						break;
					}
					m_jobAvailable.wait(lock);
					if (ready())
						break;
				}
			}
			if (m_offers.load() != seen)
				continue;
			if (m_jobs.empty())
				return;  // stopping, and the queue is drained
			job = std::move(m_jobs.front());
			m_jobs.pop_front();
			m_queued.fetch_sub(1);
			++m_running;
		}
		runJob(job);
		job = nullptr;  // release captured state before the pool counts the job as done
		if (t_poolDeletedByJob)
		{
			t_poolDeletedByJob = false;
			return;
		}
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			--m_running;
			if (m_jobs.empty() && m_running == 0)
				m_idle.notify_all();
		}
	}
}

bool ThreadPool::offer(const std::shared_ptr<Region>& region)
{
	{
		std::lock_guard<SpinLock> lock(m_offerLock);
		if (m_offered)
			return false;
		m_offered = region;
	}
	m_placement.record(size());
	m_offers.fetch_add(1);
	if (m_sleeping.load() > 0)
		wakeSleepers();
	return true;
}

void ThreadPool::wakeSleepers()
{
	// Taking the lock waits out a worker between its last look at the offer count and its sleep.
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_sleeping = 0;
	}
	m_jobAvailable.notify_all();
}

void ThreadPool::withdraw()
{
	std::lock_guard<SpinLock> lock(m_offerLock);
	m_offered.reset();
}

void ThreadPool::joinOffered(unsigned index)
{
	std::shared_ptr<Region> region;
	{
		std::lock_guard<SpinLock> lock(m_offerLock);
		region = m_offered;
	}
	if (!region)
		return;
	// A helper that shares its core with another thread of the loop moves before it works.
	if (region->openSeats.load() > 0)
		m_placement.settle(index);
	region->join();
}

void ThreadPool::parallelForChunks(std::int64_t begin, std::int64_t end, const std::function<void(std::int64_t, std::int64_t)>& chunk,
								   std::int64_t maxHelpers, std::int64_t chunkSize)
{
	if (end <= begin)
		return;
	auto region = std::make_shared<Region>();
	region->begin = begin;
	region->end = end;
	region->chunk = &chunk;
	// Wide ranges can overflow end − begin; their length is computed unsigned.
	const auto count = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(begin);
	const std::uint64_t wantedChunks = std::min<std::uint64_t>(count, std::uint64_t(size()) * 4 + 1);
	auto ceilDiv = [](std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); };
	region->chunkSize = chunkSize > 0 ? chunkSize : static_cast<std::int64_t>(ceilDiv(count, wantedChunks));
	region->numChunks = static_cast<std::int64_t>(ceilDiv(count, static_cast<std::uint64_t>(region->chunkSize)));

	// Helpers reach the chunk function through the region: the caller returns only after every
	// chunk is done, and a helper that starts later takes no chunk. A call from a worker (a loop
	// inside a loop) or while another caller's region is on offer queues its helpers as jobs.
	std::int64_t helpers = std::min<std::int64_t>(region->numChunks - 1, size());
	if (maxHelpers >= 0)
		helpers = std::min(helpers, maxHelpers);
	region->openSeats = helpers;
	if (helpers > 0)
		startWorkers();
	const bool offered = helpers > 0 && !isWorkerThread() && offer(region);
	if (!offered)
		for (std::int64_t h = 0; h < helpers; ++h)
			post([region] { region->join(); });
	region->work();
	if (!watch([&] { return region->finished(); }))
	{
		std::unique_lock<std::mutex> lock(region->mutex);
		region->allDone.wait(lock, [&] { return region->finished(); });
	}
	if (offered)
		withdraw();
	if (region->error)
		std::rethrow_exception(region->error);
}
}
