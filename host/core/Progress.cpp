/*
 * Turns the life of a task object into calls on a receiver: started on construction, changed on
 * each step or text update, ended on destruction. The task holds a plain pointer to the receiver,
 * which must therefore outlive it.
 */
#include "host/core/Progress.h"

#include <algorithm>
#include <atomic>

namespace Kestrion
{
namespace
{
std::uint64_t nextTaskId()
{
	static std::atomic<std::uint64_t> counter{0};
	return ++counter;
}
}

Progress::Task Progress::addTask(int steps, std::string description)
{
	return Task(this, steps, std::move(description));
}

Progress::Task::Task(Progress* progress, int steps, std::string description)
	: m_progress(progress)
	, m_steps(std::max(0, steps))
	, m_description(std::move(description))
	, m_id(nextTaskId())
{
	// Called last, so the receiver sees a task whose members are all set.
	if (m_progress)
		m_progress->taskStarted(*this);
}

Progress::Task::~Task()
{
	if (m_progress)
		m_progress->taskEnded(*this);
}

Progress::Task::Task(Task&& other) noexcept
	: m_progress(other.m_progress)
	, m_steps(other.m_steps)
	, m_currentStep(other.m_currentStep)
	, m_description(std::move(other.m_description))
	, m_id(other.m_id)
{
	// The task stays open under the same id; only the moved-from shell stops reporting.
	other.m_progress = nullptr;
}

void Progress::Task::setCurrentStep(int step)
{
	// With 0 steps each value clamps to 0.
	m_currentStep = std::clamp(step, 0, m_steps);
	if (m_progress)
		m_progress->taskChanged(*this);
}

void Progress::Task::incrementStep(int by)
{
	// Widened so that a huge increment cannot overflow before clamping.
	const long long next = static_cast<long long>(m_currentStep) + by;
	// At step 8 of 10, an increment of 5 gives 13 and is stored as 10.
	setCurrentStep(static_cast<int>(std::clamp<long long>(next, 0, m_steps)));
}

void Progress::Task::setDescription(std::string description)
{
	m_description = std::move(description);
	if (m_progress)
		m_progress->taskChanged(*this);
}

bool Progress::Task::wasCanceled() const
{
	return m_progress && m_progress->isCanceled(*this);
}

double Progress::Task::fraction() const
{
	return m_steps > 0 ? static_cast<double>(m_currentStep) / m_steps : 0.0;
}
}
