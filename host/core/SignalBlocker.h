#pragma once

#include <memory>
#include <vector>

namespace Kestrion
{
class SignalBase;
class SignalConnection;
class SignalReceiver;
template <int N, typename... Args>
class SignalImpl;

/// Scope object that silences a signal, either wholly or for one receiver's functions only.
/// On destruction the previous state comes back, so blockers nest. A signal destroyed first
/// (its owner deleted by a receiver meanwhile) leaves its blockers nothing to restore.
class SignalBlocker
{
public:
	/// While alive, emissions of the signal call no function.
	explicit SignalBlocker(SignalBase& signal);

	/// While alive, emissions of the signal skip the functions this receiver connected to it;
	/// others still run. Connections made after the blocker began are not affected.
	SignalBlocker(const SignalBase& signal, const SignalReceiver& receiver);

	~SignalBlocker();
	SignalBlocker(const SignalBlocker&) = delete;
	SignalBlocker& operator=(const SignalBlocker&) = delete;

private:
	template <int N, typename... Args>
	friend class SignalImpl;

	/// The list a signal keeps of its whole-signal blockers, newest first, linked through the
	/// blockers.
	static void link(SignalBlocker*& first, SignalBlocker& blocker);
	/// True when the blocker was the newest, so the signal goes back to what it found. Otherwise
	/// the next newer blocker takes over that state, to restore it in turn.
	static bool unlink(SignalBlocker*& first, SignalBlocker& blocker);
	/// Leaves every blocker of the list without its signal, and the list empty.
	static void release(SignalBlocker*& first);

	/// Null once the signal is gone (and for a receiver's blocker).
	SignalBase* m_signal = nullptr;
	/// The next blocker of the same signal.
	SignalBlocker* m_nextBlocker = nullptr;
	bool m_wasBlocked = false;
	std::vector<std::shared_ptr<SignalConnection>> m_connections;
};
}
