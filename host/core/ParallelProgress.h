#pragma once

#include "host/core/Progress.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Kestrion
{
/// Progress of a loop whose iterations run on several threads. Every thread counts what it
/// finished; only the reporting thread (the team's first) talks to the task, which is not
/// thread-safe, and polls the cancel, which every thread then sees.
class ParallelProgress
{
public:
	/// `iterations` of the loop are shown as `steps` steps of a task.
	ParallelProgress(Progress* progress, std::int64_t iterations, int steps, std::string description);

	/// Counts one finished iteration; false once the work was cancelled, so that the remaining
	/// iterations can be skipped.
	bool advance(bool reporter);
	bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }
	/// Moves the task to its last step, then polls the cancel; false when the work was cancelled.
	bool finish();

private:
	Progress::Task m_task;
	std::int64_t m_iterations;
	std::atomic<std::int64_t> m_done{0};
	std::atomic<bool> m_cancelled{false};
};
}
