/*
 * Silences a whole signal or one receiver's connections for as long as a blocker lives. The
 * whole-signal form reports to the signal, which keeps its blockers in a list through the static
 * helpers here. The receiver form instead raises a count on each connection it found at
 * construction and lowers it at the end.
 */
#include "host/core/SignalBlocker.h"

#include "host/core/SignalBase.h"
#include "host/core/SignalConnection.h"
#include "host/core/SignalReceiver.h"

#include <mutex>

namespace Kestrion
{
SignalBlocker::SignalBlocker(SignalBase& signal)
	: m_signal(&signal)
{
	signal.trackBlocker(*this, true);
}

namespace
{
/// Guards the counts of receiver blockers, which blockers on several threads may change at once.
/// A receiver blocker may outlive its receiver and its signal, so neither's lock serves.
std::mutex g_receiverBlockers;
}

SignalBlocker::SignalBlocker(const SignalBase& signal, const SignalReceiver& receiver)
	: m_connections(receiver.connectionsTo(signal))
{
	std::lock_guard<std::mutex> lock(g_receiverBlockers);
	for (const auto& connection : m_connections)
		connection->m_blocked = ++connection->m_blockers > 0;
}

SignalBlocker::~SignalBlocker()
{
	if (m_signal)
		m_signal->trackBlocker(*this, false);
	if (m_connections.empty())
		return;
	std::lock_guard<std::mutex> lock(g_receiverBlockers);
	// With two blockers the count goes 2, 1, 0, and the connection stays blocked until it reaches
	// 0.
	for (const auto& connection : m_connections)
		connection->m_blocked = --connection->m_blockers > 0;
}

void SignalBlocker::link(SignalBlocker*& first, SignalBlocker& blocker)
{
	blocker.m_nextBlocker = first;
	first = &blocker;
}

bool SignalBlocker::unlink(SignalBlocker*& first, SignalBlocker& blocker)
{
	SignalBlocker* newer = nullptr;
	for (SignalBlocker** at = &first; *at; newer = *at, at = &(*at)->m_nextBlocker)
		if (*at == &blocker)
		{
			*at = blocker.m_nextBlocker;
			blocker.m_nextBlocker = nullptr;
			if (!newer)
				return true;
			// If A found the signal open and B then found it blocked, A ending first hands "open"
			// to B, which restores it later.
			newer->m_wasBlocked = blocker.m_wasBlocked;
			return false;
		}
	return false;
}

void SignalBlocker::release(SignalBlocker*& first)
{
	for (SignalBlocker* blocker = first; blocker;)
	{
		// Read the link before it is cleared, or the walk would stop here.
		SignalBlocker* next = blocker->m_nextBlocker;
		blocker->m_signal = nullptr;
		blocker->m_nextBlocker = nullptr;
		blocker = next;
	}
	first = nullptr;
}
}
