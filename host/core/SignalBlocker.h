#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace Kestrion
{
class SignalBase;
class SignalConnection;
class SignalReceiver;

/// Scope object that silences a signal, either wholly or for one receiver's functions only.
/// On destruction the previous state comes back, so blockers nest.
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
	SignalBase* m_signal = nullptr;
	bool m_wasBlocked = false;
	std::vector<std::pair<std::shared_ptr<SignalConnection>, bool>> m_connections;
};
}
