#pragma once

#include "host/core/DestructionWatch.h"

namespace Kestrion
{
/// Marks a run for its span, so that a receiver that asks for another one meanwhile can be
/// refused; a holder destroyed during the run (seen by `watch`) is not touched at its end.
class RunMark
{
public:
	RunMark(bool& running, const DestructionWatch& watch)
		: m_running(running)
		, m_watch(watch)
	{
		m_running = true;
	}
	~RunMark()
	{
		if (!m_watch.destroyed())
			m_running = false;
	}
	RunMark(const RunMark&) = delete;
	RunMark& operator=(const RunMark&) = delete;

private:
	bool& m_running;
	const DestructionWatch& m_watch;
};
}
