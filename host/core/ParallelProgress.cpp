#include "host/core/ParallelProgress.h"

namespace Kestrion
{
ParallelProgress::ParallelProgress(Progress* progress, std::int64_t iterations, int steps, std::string description)
	: m_task(progress, steps, std::move(description))
	, m_iterations(iterations > 0 ? iterations : 1)
{
}

bool ParallelProgress::advance(bool reporter)
{
	const std::int64_t done = ++m_done;
	if (reporter)
	{
		m_task.setCurrentStep(static_cast<int>(done * m_task.steps() / m_iterations));
		if (m_task.wasCanceled())
			m_cancelled = true;
	}
	return !cancelled();
}

bool ParallelProgress::finish()
{
	m_task.setCurrentStep(m_task.steps());
	// Polled after the last report: a cancel given there still comes before the caller uses the work.
	if (!cancelled() && m_task.wasCanceled())
		m_cancelled = true;
	return !cancelled();
}
}
