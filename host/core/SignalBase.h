#pragma once

namespace Kestrion
{
class SignalConnection;
class SignalBlocker;

/// Non-template face of every signal: connections and blockers reach their signal through it.
/// Holds no data.
class SignalBase
{
public:
	SignalBase() = default;
	SignalBase(const SignalBase&) = default;
	SignalBase& operator=(const SignalBase&) = default;
	virtual ~SignalBase() = default;

	/// Cuts one connection of this signal; true when this call cut it.
	virtual bool disconnect(SignalConnection* connection) const = 0;

	/// Sets the signal's blocked state; returns the previous one.
	virtual bool setBlocked(bool blocked) = 0;

protected:
	friend class SignalBlocker;

	/// Blocks the signal for a new blocker of the whole signal (`alive`), which remembers the state
	/// it found, and notes it while it lives; forgets it after, then restoring the state from before
	/// it when it was the newest. Both halves are one step under the signal's lock, so blockers on
	/// several threads cannot interleave them. A signal destroyed first tells the blockers it still
	/// knows, which then restore nothing.
	virtual void trackBlocker(SignalBlocker& blocker, bool alive) = 0;
};
}
