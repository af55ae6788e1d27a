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
		m_signal->setBlocked(m_wasBlocked);
	for (const auto& [connection, wasBlocked] : m_connections)
		connection->m_blocked = wasBlocked;
}
}
