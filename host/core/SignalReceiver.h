#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Kestrion
{
class SignalBase;
class SignalConnection;
class SignalBlocker;
template <int N, typename... Args>
class SignalImpl;

/// Base of every object that receives signals. It keeps a share of each connection made with it as
/// receiver and cuts those still connected when it is destroyed, so none of its functions runs after.
///
/// A copy starts without connections and assignment keeps the target's own: copying connections
/// would tie one object's lifetime to another's functions.
///
/// Its record of connections has a lock of its own: signals that guard themselves, each with its
/// own lock, may connect and cut the same receiver from several threads.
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
	std::size_t connectionCount() const;

private:
	template <int N, typename... Args>
	friend class SignalImpl;
	friend class SignalBlocker;

	void addConnection(std::shared_ptr<SignalConnection> connection) const;
	void removeConnection(SignalConnection* connection) const;

	/// The connections held on `signal`.
	std::vector<std::shared_ptr<SignalConnection>> connectionsTo(const SignalBase& signal) const;

	mutable std::mutex m_mutex;
	mutable std::vector<std::shared_ptr<SignalConnection>> m_connections;
};
}
