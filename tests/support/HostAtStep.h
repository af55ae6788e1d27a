#pragma once

#include "host/core/Progress.h"

#include <functional>
#include <string>
#include <utility>

namespace Kestrion
{
/// A host that does something of its own once a task of that description reports a chosen step,
/// as one that handles events while work reports progress may.
class HostAtStep : public Progress
{
public:
	HostAtStep(std::string description, int step, std::function<void()> action)
		: m_description(std::move(description))
		, m_step(step)
		, m_action(std::move(action))
	{
	}

protected:
	void taskStarted(const Task&) override {}
	void taskChanged(const Task& task) override
	{
		if (task.description() == m_description && task.currentStep() == m_step && m_action)
			std::exchange(m_action, nullptr)();
	}
	void taskEnded(const Task&) override {}
	bool isCanceled(const Task&) const override { return false; }

private:
	std::string m_description;
	int m_step;
	std::function<void()> m_action;
};
}
