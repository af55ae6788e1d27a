/*
 * Keeps one receiver's list of shared connections and cuts those still connected when the object
 * is destroyed. Adding, removing, counting and looking up hold the same mutex for the whole call.
 * Lookups return copied shared pointers, so a caller can work on them after the lock is released.
 */
#include "host/core/SignalReceiver.h"

#include "host/core/SignalBase.h"
#include "host/core/SignalConnection.h"

#include <algorithm>

namespace Kestrion
{
SignalReceiver::~SignalReceiver()
{
	disconnectFromAllSignals();
}

void SignalReceiver::disconnectFromAllSignals()
{
	// Take the list first: each cut calls back into removeConnection.
	std::vector<std::shared_ptr<SignalConnection>> held;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// The swap leaves the member list empty and the block then releases the lock. A callback
		// made with the non-recursive mutex still held would deadlock.
		held.swap(m_connections);
	}
	for (const auto& connection : held)
		if (connection->isConnected())
			connection->signal()->disconnect(connection.get());
}

std::size_t SignalReceiver::connectionCount() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_connections.size();
}

std::vector<std::shared_ptr<SignalConnection>> SignalReceiver::connectionsTo(const SignalBase& signal) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	std::vector<std::shared_ptr<SignalConnection>> found;
	for (const auto& connection : m_connections)
		if (connection->signal() == &signal)
			found.push_back(connection);
	return found;
}

void SignalReceiver::addConnection(std::shared_ptr<SignalConnection> connection) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_connections.push_back(std::move(connection));
}

void SignalReceiver::removeConnection(SignalConnection* connection) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Recent connections are the likeliest to be cut, so search from the back.
	auto it = std::find_if(m_connections.rbegin(), m_connections.rend(),
		[connection](const std::shared_ptr<SignalConnection>& held) { return held.get() == connection; });
	// A reverse iterator's base() points one element further on, so it is advanced first to erase
	// the match itself.
	if (it != m_connections.rend())
		m_connections.erase(std::next(it).base());
}
}
