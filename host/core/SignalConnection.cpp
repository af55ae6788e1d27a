/*
 * Cuts through the signal, testing the flag first because m_signal may dangle.
 */
#include "host/core/SignalConnection.h"

#include "host/core/SignalBase.h"

namespace Kestrion
{
bool SignalConnection::disconnect()
{
	if (!m_connected)
		return false;
	return m_signal->disconnect(this);
}
}
