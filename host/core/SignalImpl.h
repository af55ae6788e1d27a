#pragma once

#include "host/core/SignalBase.h"
#include "host/core/SignalBlocker.h"
#include "host/core/SignalConnection.h"
#include "host/core/SignalDebouncer.h"
#include "host/core/SignalMutexProxy.h"
#include "host/core/SignalReceiver.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Kestrion
{
/// A typed signal: connected functions run synchronously, in connection order, on the emitting
/// thread. Connections made or cut while an emission runs never change the list it walks: new ones
/// wait in a second list, cut ones are only flagged, and the outermost emission tidies up.
///
/// N = 0 takes no lock. N = 1 guards connect, every disconnect and emit with a recursive mutex
/// (held while the functions run), so a function may reach its own signal on the same thread.
///
/// A copy starts without connections; assignment keeps the target's own connections.
template <int N, typename... Args>
class SignalImpl : public SignalBase, public SignalDebouncer<SignalImpl<N, Args...>, Args...>, public SignalMutexProxy<N>
{
public:
	using Function = std::function<void(Args...)>;

	SignalImpl() = default;
	SignalImpl(const SignalImpl&)
		: SignalImpl()
	{
	}
	SignalImpl& operator=(const SignalImpl&) { return *this; }
	~SignalImpl() override;

	/// Connects a function, optionally tied to a receiver (which then holds a share of the record).
	/// An empty function makes no connection and returns an empty pointer.
	std::shared_ptr<SignalConnection> connect(const SignalReceiver* receiver, Function function) const;
	std::shared_ptr<SignalConnection> connect(Function function) const { return connect(nullptr, std::move(function)); }

	/// False for null, for another signal's connection and for one already cut. Compacts the list
	/// when no emission runs and cut slots outnumber live ones, so connect/cut cycles on a rarely
	/// emitted signal stay bounded.
	bool disconnect(SignalConnection* connection) const override;

	/// Cuts the connections of one receiver; null matches connections made without receiver.
	int disconnect(const SignalReceiver* receiver) const;
	int disconnectAll() const;

	void emitSignal(Args... args) const;
	/// As `emitSignal`, but asks `proceed` before each function it would call and ends the walk at
	/// the first false: for arguments that an earlier function may destroy.
	void emitSignalWhile(const std::function<bool()>& proceed, Args... args) const;

	bool setBlocked(bool blocked) override;
	bool isBlocked() const { return blocked; }

	/// True when the receiver holds a live connection on this signal.
	bool isConnectedTo(const SignalReceiver* receiver) const;

	/// Slots listed in both lists, cut ones included until the next tidy-up.
	std::size_t slotCount() const;

protected:
	void trackBlocker(SignalBlocker& blocker, bool alive) override;

private:
	struct Slot
	{
		std::shared_ptr<SignalConnection> connection;
		Function function;
	};

	class Lock
	{
	public:
		explicit Lock(const SignalImpl& signal)
			: m_signal(&signal)
		{
			signal.lockSignal();
		}
		~Lock()
		{
			if (m_signal)
				m_signal->unlockSignal();
		}
		Lock(const Lock&) = delete;
		Lock& operator=(const Lock&) = delete;
		/// The signal died under us and has already released this level of its mutex.
		void release() { m_signal = nullptr; }

	private:
		const SignalImpl* m_signal;
	};

	// One per running emission, chained innermost first, so that a signal destroyed by one of its
	// own functions can tell every running walk to stop before touching the freed lists.
	struct EmissionScope
	{
		EmissionScope(const SignalImpl& signal, Lock& lock)
			: signal(signal)
			, lock(lock)
			, previous(signal.currentConnection)
			, outer(signal.activeEmission)
		{
			signal.activeEmission = this;
		}
		~EmissionScope()
		{
			if (destroyed)
			{
				lock.release();
				return;
			}
			signal.currentConnection = previous;
			signal.activeEmission = outer;
			if (!previous)
				signal.cleanup();
		}
		EmissionScope(const EmissionScope&) = delete;
		EmissionScope& operator=(const EmissionScope&) = delete;

		const SignalImpl& signal;
		Lock& lock;
		SignalConnection* previous;
		EmissionScope* outer;
		bool destroyed = false;
		/// The slots of a signal destroyed by one of its functions, kept by the outermost walk
		/// until it ends: the running functions (and what they captured) must outlive their calls.
		std::vector<Slot> orphaned;
	};

	int cut(SignalConnection& connection) const;
	void emitTo(const std::function<bool()>* proceed, Args&... args) const;
	int disconnectAllUnlocked() const;
	void cleanup() const;

	mutable std::vector<Slot> connections;
	mutable std::vector<Slot> pendingConnections;
	mutable SignalConnection* currentConnection = nullptr;
	bool blocked = false;
	mutable EmissionScope* activeEmission = nullptr;
	mutable std::size_t cutSlots = 0;
	/// Whole-signal blockers alive now (a copy has none of its own).
	SignalBlocker* blockers = nullptr;
};

template <int N, typename... Args>
SignalImpl<N, Args...>::~SignalImpl()
{
	this->lockSignal();
	SignalBlocker::release(blockers);
	disconnectAllUnlocked();
	// Each running emission holds one level of the mutex and will not release it itself.
	int heldByEmissions = 0;
	EmissionScope* outermost = nullptr;
	for (EmissionScope* scope = activeEmission; scope; scope = scope->outer)
	{
		scope->destroyed = true;
		++heldByEmissions;
		outermost = scope;
	}
	if (outermost)
		outermost->orphaned = std::move(connections);
	this->unlockSignal();
	for (; heldByEmissions > 0; --heldByEmissions)
		this->unlockSignal();
}

template <int N, typename... Args>
std::shared_ptr<SignalConnection> SignalImpl<N, Args...>::connect(const SignalReceiver* receiver, Function function) const
{
	if (!function)
		return {};
	Lock lock(*this);
	auto connection = std::make_shared<SignalConnection>(SignalConnection::private_cookie{}, *this, receiver);
	auto& list = currentConnection ? pendingConnections : connections;
	list.push_back(Slot{connection, std::move(function)});
	if (receiver)
	{
		try
		{
			receiver->addConnection(connection);
		}
		catch (...)
		{
			// Leave signal and receiver as they were.
			list.pop_back();
			throw;
		}
	}
	return connection;
}

template <int N, typename... Args>
int SignalImpl<N, Args...>::cut(SignalConnection& connection) const
{
	const bool wasConnected = connection.m_connected;
	connection.m_connected = false;
	if (!wasConnected)
		return 0;
	++cutSlots;
	if (connection.m_receiver)
		connection.m_receiver->removeConnection(&connection);
	return 1;
}

template <int N, typename... Args>
bool SignalImpl<N, Args...>::disconnect(SignalConnection* connection) const
{
	if (!connection || connection->m_signal != this)
		return false;
	Lock lock(*this);
	const bool wasCut = cut(*connection) == 1;
	if (wasCut && !currentConnection && cutSlots * 2 > connections.size())
		cleanup();
	return wasCut;
}

template <int N, typename... Args>
int SignalImpl<N, Args...>::disconnect(const SignalReceiver* receiver) const
{
	Lock lock(*this);
	int count = 0;
	for (auto* list : {&connections, &pendingConnections})
		for (const Slot& slot : *list)
			if (slot.connection->m_receiver == receiver)
				count += cut(*slot.connection);
	if (!currentConnection)
		cleanup();
	return count;
}

template <int N, typename... Args>
int SignalImpl<N, Args...>::disconnectAll() const
{
	Lock lock(*this);
	return disconnectAllUnlocked();
}

template <int N, typename... Args>
int SignalImpl<N, Args...>::disconnectAllUnlocked() const
{
	int count = 0;
	for (auto* list : {&connections, &pendingConnections})
		for (const Slot& slot : *list)
			count += cut(*slot.connection);
	if (!currentConnection)
		cleanup();
	return count;
}

template <int N, typename... Args>
void SignalImpl<N, Args...>::cleanup() const
{
	if (!pendingConnections.empty())
	{
		connections.insert(connections.end(), std::make_move_iterator(pendingConnections.begin()),
			std::make_move_iterator(pendingConnections.end()));
		pendingConnections.clear();
	}
	if (cutSlots > 0)
	{
		connections.erase(std::remove_if(connections.begin(), connections.end(),
							  [](const Slot& slot) { return !slot.connection->m_connected; }),
			connections.end());
		cutSlots = 0;
	}
}

template <int N, typename... Args>
void SignalImpl<N, Args...>::emitSignal(Args... args) const
{
	emitTo(nullptr, args...);
}

template <int N, typename... Args>
void SignalImpl<N, Args...>::emitSignalWhile(const std::function<bool()>& proceed, Args... args) const
{
	emitTo(proceed ? &proceed : nullptr, args...);
}

template <int N, typename... Args>
void SignalImpl<N, Args...>::emitTo(const std::function<bool()>* proceed, Args&... args) const
{
	Lock lock(*this);
	if (blocked)
		return;
	// Re-emitting from a function that is still live is dropped.
	if (currentConnection && currentConnection->m_connected && !currentConnection->m_blocked)
		return;
	EmissionScope scope(*this, lock);
	// The list neither grows nor moves during an emission, so the walk can stay in place.
	const std::size_t count = connections.size();
	for (std::size_t i = 0; i < count; ++i)
	{
		const Slot& slot = connections[i];
		SignalConnection* connection = slot.connection.get();
		if (!connection->m_connected || connection->m_blocked)
			continue;
		if (proceed && !(*proceed)())
			return;
		currentConnection = connection;
		slot.function(args...);
		if (scope.destroyed)
			return;
	}
}

template <int N, typename... Args>
bool SignalImpl<N, Args...>::setBlocked(bool block)
{
	Lock lock(*this);
	const bool previous = blocked;
	blocked = block;
	return previous;
}

template <int N, typename... Args>
void SignalImpl<N, Args...>::trackBlocker(SignalBlocker& blocker, bool alive)
{
	Lock lock(*this);
	if (alive)
	{
		blocker.m_wasBlocked = setBlocked(true);
		SignalBlocker::link(blockers, blocker);
	}
	else if (SignalBlocker::unlink(blockers, blocker))
		blocked = blocker.m_wasBlocked;
}

template <int N, typename... Args>
bool SignalImpl<N, Args...>::isConnectedTo(const SignalReceiver* receiver) const
{
	Lock lock(*this);
	for (auto* list : {&connections, &pendingConnections})
		for (const Slot& slot : *list)
			if (slot.connection->m_receiver == receiver && slot.connection->m_connected)
				return true;
	return false;
}

template <int N, typename... Args>
std::size_t SignalImpl<N, Args...>::slotCount() const
{
	Lock lock(*this);
	return connections.size() + pendingConnections.size();
}

// The zero-argument signal is compiled once, into the core library.
extern template class SignalImpl<0>;
}
