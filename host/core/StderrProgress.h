#pragma once

#include "host/core/Progress.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace Kestrion
{
/// Progress shown as lines on a stream (stderr by default): one when a task starts, one each
/// time its whole percentage changes, one when it ends. Nested tasks are indented. `cancel` may
/// be called from any thread, e.g. by a signal-handling thread of the application.
class StderrProgress : public Progress
{
public:
	explicit StderrProgress(std::FILE* stream = stderr);

	void cancel() { m_canceled = true; }

protected:
	void taskStarted(const Task& task) override;
	void taskChanged(const Task& task) override;
	void taskEnded(const Task& task) override;
	bool isCanceled(const Task& task) const override;

private:
	struct Shown
	{
		int depth = 0;
		int percent = -1;
		std::string description;
	};
	void print(const Shown& shown, const std::string& text);

	std::FILE* m_stream;
	std::atomic<bool> m_canceled{false};
	std::mutex m_mutex;
	std::map<std::uint64_t, Shown> m_tasks;
};
}
