#pragma once

#include "host/core/Progress.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace Kestrion
{
/// Progress receiver for tests: records what the work reported and cancels once a task reaches
/// a chosen step, as a user pressing "Cancel" at that moment would. The cancel request is
/// sticky: from then on every task of this receiver reports it.
class TestProgress : public Progress
{
public:
	struct Event
	{
		enum Kind
		{
			Started,
			Changed,
			Ended
		};
		Kind kind;
		std::uint64_t taskId;
		std::string description;
		int currentStep;
		int steps;
	};

	/// Cancels when a task whose description equals `description` (any task when empty) is at
	/// step `cancelAtStep` or beyond; a negative step never cancels.
	explicit TestProgress(int cancelAtStep = -1, std::string description = {});

	void cancel() { m_canceled = true; }
	bool canceled() const { return m_canceled; }

	std::vector<Event> events() const;
	/// Descriptions of the tasks started so far, in order.
	std::vector<std::string> startedTasks() const;
	/// Number of tasks started and not yet ended.
	int openTasks() const;
	int cancelQueries() const { return m_cancelQueries; }

protected:
	void taskStarted(const Task& task) override;
	void taskChanged(const Task& task) override;
	void taskEnded(const Task& task) override;
	bool isCanceled(const Task& task) const override;

private:
	void record(Event::Kind kind, const Task& task);

	const int m_cancelAtStep;
	const std::string m_description;
	mutable std::atomic<bool> m_canceled{false};
	mutable std::atomic<int> m_cancelQueries{0};
	mutable std::mutex m_mutex;
	std::vector<Event> m_events;
	int m_openTasks = 0;
};
}
