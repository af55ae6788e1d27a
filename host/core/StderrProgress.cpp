/*
 * Turns task events into text lines on a C stream, flushing after each one. A start stores an
 * entry under the task's id, a change compares against that entry, and the end prints a last line
 * and drops it. One mutex covers both the map and the writing, while the atomic cancel flag can be
 * read without it.
 */
#include "host/core/StderrProgress.h"

#include "host/core/Log.h"

#include <fmt/format.h>

#include <cstdint>

namespace Kestrion
{
StderrProgress::StderrProgress(std::FILE* stream)
	: m_stream(stream)
{
}

void StderrProgress::taskStarted(const Task& task)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	Shown shown;
	// Tasks still open give the depth: the first gets 0, one started while it runs gets 1.
	shown.depth = static_cast<int>(m_tasks.size());
	shown.description = task.description();
	print(shown, "started");
	m_tasks[task.id()] = shown;
}

void StderrProgress::taskChanged(const Task& task)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	auto it = m_tasks.find(task.id());
	if (it == m_tasks.end())
		return;
	Shown& shown = it->second;
	// In integers: 29 of 100 steps is 0.29 * 100 = 28.999... in floating point.
	const int percent = task.steps() > 0 ? static_cast<int>(std::int64_t(task.currentStep()) * 100 / task.steps()) : 0;
	// A stored percent of -1 lets the first change print even at 0%. Of 1000 steps, 10 to 19 all
	// give 1, so they print one line unless the description changes.
	if (percent == shown.percent && task.description() == shown.description)
		return;
	shown.percent = percent;
	shown.description = task.description();
	print(shown, fmt::format("{}% ({}/{})", percent, task.currentStep(), task.steps()));
}

void StderrProgress::taskEnded(const Task& task)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	auto it = m_tasks.find(task.id());
	if (it == m_tasks.end())
		return;
	print(it->second, m_canceled ? "cancelled" : "done");
	m_tasks.erase(it);
}

bool StderrProgress::isCanceled(const Task&) const
{
	return m_canceled;
}

void StderrProgress::print(const Shown& shown, const std::string& text)
{
	// Descriptions may carry file-supplied names: escaped like log lines so they cannot forge lines.
	const std::string line = fmt::format("{:{}}[progress] {}: {}\n", "", 2 * shown.depth, Log::escapeControlCharacters(shown.description), text);
	std::fwrite(line.data(), 1, line.size(), m_stream);
	std::fflush(m_stream);
}
}
