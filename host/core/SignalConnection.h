#pragma once

namespace Kestrion
{
class SignalBase;
class SignalReceiver;
class SignalBlocker;
template <int N, typename... Args>
class SignalImpl;

/// The record of one connection, shared by the signal's slot, the receiver and the caller's handle.
/// Only signals create it (the cookie cannot be made elsewhere); it outlives its signal as a plain
/// record whose connected flag is false.
class SignalConnection
{
public:
	/// Tag that limits construction to the signal template while still allowing std::make_shared.
	class private_cookie
	{
		explicit private_cookie() = default;
		template <int N, typename... Args>
		friend class SignalImpl;
	};

	SignalConnection(private_cookie, const SignalBase& signal, const SignalReceiver* receiver)
		: m_signal(&signal)
		, m_receiver(receiver)
	{
	}
	SignalConnection(const SignalConnection&) = delete;
	SignalConnection& operator=(const SignalConnection&) = delete;

	const SignalBase* signal() const { return m_signal; }
	const SignalReceiver* receiver() const { return m_receiver; }
	bool isConnected() const { return m_connected; }
	bool isBlocked() const { return m_blocked; }

	/// Cuts this connection through its signal; false when it was already cut. Safe after the signal
	/// is gone, because a dying signal cuts all its connections first.
	bool disconnect();

private:
	template <int N, typename... Args>
	friend class SignalImpl;
	friend class SignalBlocker;

	const SignalBase* m_signal;
	const SignalReceiver* m_receiver;
	bool m_connected = true;
	bool m_blocked = false;
	/// Receiver blockers alive on this connection, which block it while there are any: counted,
	/// so that they may go in any order.
	int m_blockers = 0;
};
}
