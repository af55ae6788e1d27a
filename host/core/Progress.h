#pragma once

#include <cstdint>
#include <string>

namespace Kestrion
{
/// Receiver of progress reports and source of the user's cancel request. Work reports through
/// `Progress::Task` objects; tasks may nest (a task opened while another is running).
/// Implementations must accept calls from several threads.
class Progress
{
public:
	class Task;

	virtual ~Progress() = default;

	/// Opens a task on this receiver; same as `Task(this, steps, description)`.
	Task addTask(int steps, std::string description);

protected:
	friend class Task;

	virtual void taskStarted(const Task& task) = 0;
	/// The current step or the description changed.
	virtual void taskChanged(const Task& task) = 0;
	virtual void taskEnded(const Task& task) = 0;
	virtual bool isCanceled(const Task& task) const = 0;
};

/// One unit of reported work, open from construction to destruction. Built on a null receiver
/// it reports nothing and is never cancelled, so work can report unconditionally.
class Progress::Task
{
public:
	/// A negative step count is taken as 0 (work of unknown length).
	Task(Progress* progress, int steps, std::string description);
	~Task();
	Task(Task&& other) noexcept;
	Task(const Task&) = delete;
	Task& operator=(const Task&) = delete;
	Task& operator=(Task&&) = delete;

	/// Clamped to [0, steps].
	void setCurrentStep(int step);
	void incrementStep(int by = 1);
	void setDescription(std::string description);

	/// True once the user asked to stop; work polls it once per step.
	bool wasCanceled() const;

	int currentStep() const { return m_currentStep; }
	int steps() const { return m_steps; }
	const std::string& description() const { return m_description; }
	/// Done part in [0, 1]; 0 for a task of unknown length.
	double fraction() const;
	/// Unique per task in the process; receivers key their bookkeeping on it.
	std::uint64_t id() const { return m_id; }
	Progress* progress() const { return m_progress; }

private:
	Progress* m_progress;
	int m_steps;
	int m_currentStep = 0;
	std::string m_description;
	std::uint64_t m_id;
};
}
