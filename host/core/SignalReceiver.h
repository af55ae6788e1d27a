#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace Kestrion
{
class SignalConnection;
class SignalBlocker;
template <int N, typename... Args>
class SignalImpl;

/// Base of every object that receives signals. It keeps a share of each connection made with it as
/// receiver and cuts those still connected when it is destroyed, so none of its functions runs after.
///
/// A copy starts without connections and assignment keeps the target's own: copying connections
/// would tie one object's lifetime to another's functions.
class SignalReceiver
{
public:
	SignalReceiver() = default;
	SignalReceiver(const SignalReceiver&) {}
	SignalReceiver& operator=(const SignalReceiver&) { return *this; }
	virtual ~SignalReceiver();

	/// Cuts every connection this receiver still holds.
	void disconnectFromAllSignals();

	/// Connections currently held (all of them connected).
	std::size_t connectionCount() const { return m_connections.size(); }

private:
	template <int N, typename... Args>
	friend class SignalImpl;
	friend class SignalBlocker;

	void addConnection(std::shared_ptr<SignalConnection> connection) const;
	void removeConnection(SignalConnection* connection) const;

	mutable std::vector<std::shared_ptr<SignalConnection>> m_connections;
};
}
