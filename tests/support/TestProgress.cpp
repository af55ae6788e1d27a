/*
 * Logs task callbacks as events and decides on cancellation when the work polls for it. The
 * callbacks all go through record, which updates the log and the open-task count under one mutex.
 * The cancel flag and query counter are atomics, used without that lock.
 */
#include "tests/support/TestProgress.h"

namespace Kestrion
{
TestProgress::TestProgress(int cancelAtStep, std::string description)
	: m_cancelAtStep(cancelAtStep)
	, m_description(std::move(description))
{
}

std::vector<TestProgress::Event> TestProgress::events() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_events;
}

std::vector<std::string> TestProgress::startedTasks() const
{
	// Loops over the copy events() returns; holding m_mutex here as well would lock it twice.
	std::vector<std::string> out;
	for (const auto& e : events())
		if (e.kind == Event::Started)
			out.push_back(e.description);
	return out;
}

int TestProgress::openTasks() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_openTasks;
}

void TestProgress::taskStarted(const Task& task)
{
	record(Event::Started, task);
}

void TestProgress::taskChanged(const Task& task)
{
	record(Event::Changed, task);
}

void TestProgress::taskEnded(const Task& task)
{
	record(Event::Ended, task);
}

bool TestProgress::isCanceled(const Task& task) const
{
	++m_cancelQueries;
	// Steps can be skipped between polls, hence >=: with m_cancelAtStep 3, polls at steps 2 and 5
	// cancel at 5.
	if (m_cancelAtStep >= 0 && task.currentStep() >= m_cancelAtStep && (m_description.empty() || task.description() == m_description))
		m_canceled = true;
	return m_canceled;
}

void TestProgress::record(Event::Kind kind, const Task& task)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_events.push_back({kind, task.id(), task.description(), task.currentStep(), task.steps()});
	if (kind == Event::Started)
		++m_openTasks;
	else if (kind == Event::Ended)
		--m_openTasks;
}
}
