#include "host/core/SignalBlocker.h"

#include "host/core/SignalBase.h"
#include "host/core/SignalConnection.h"
#include "host/core/SignalReceiver.h"

namespace Kestrion
{
SignalBlocker::SignalBlocker(SignalBase& signal)
	: m_signal(&signal)
	, m_wasBlocked(signal.setBlocked(true))
{
	signal.trackBlocker(*this, true);
}

SignalBlocker::SignalBlocker(const SignalBase& signal, const SignalReceiver& receiver)
{
	for (const auto& connection : receiver.m_connections)
	{
		if (connection->signal() != &signal)
			continue;
		m_connections.emplace_back(connection, connection->m_blocked);
		connection->m_blocked = true;
	}
}

SignalBlocker::~SignalBlocker()
{
	if (m_signal)
	{
		m_signal->trackBlocker(*this, false);
		m_signal->setBlocked(m_wasBlocked);
	}
	for (const auto& [connection, wasBlocked] : m_connections)
		connection->m_blocked = wasBlocked;
}

void SignalBlocker::link(SignalBlocker*& first, SignalBlocker& blocker)
{
	blocker.m_nextBlocker = first;
	first = &blocker;
}

void SignalBlocker::unlink(SignalBlocker*& first, SignalBlocker& blocker)
{
	for (SignalBlocker** at = &first; *at; at = &(*at)->m_nextBlocker)
		if (*at == &blocker)
		{
			*at = blocker.m_nextBlocker;
			break;
		}
	blocker.m_nextBlocker = nullptr;
}

void SignalBlocker::release(SignalBlocker*& first)
{
	for (SignalBlocker* blocker = first; blocker;)
	{
		SignalBlocker* next = blocker->m_nextBlocker;
		blocker->m_signal = nullptr;
		blocker->m_nextBlocker = nullptr;
		blocker = next;
	}
	first = nullptr;
}
}
