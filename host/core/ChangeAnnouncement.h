#pragma once

#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"

#include <memory>

namespace Kestrion
{
class ParameterBase;

/// Emits a parameter's change signal for a parameter whose value is edited from within (a
/// sub-property's value, a list's elements), where a receiver may edit the value again while it
/// hears of a change. That receiver's function is still running, so the signal drops the
/// emission for the later change (or the value's own signal drops it, when the change being
/// heard came from the same value); the announcement notes the drop and emits once more when
/// the running emission is over, so that every receiver hears of the later change too. It stops
/// where a receiver deletes the parameter, and, with a warning, where receivers keep changing the
/// value every time they hear of a change (a listener that counts up, two that copy a NaN to each
/// other), which would otherwise never end.
///
/// Held by the parameter whose change signal it emits (which must outlive it).
class ChangeAnnouncement
{
public:
	explicit ChangeAnnouncement(const ParameterBase& parameter);
	ChangeAnnouncement(const ChangeAnnouncement&) = delete;
	ChangeAnnouncement& operator=(const ChangeAnnouncement&) = delete;
	~ChangeAnnouncement();

	/// Emits the signal, or, while an emission is running, notes one that the signal dropped.
	void announce();

	/// Announces every emission of `source` (a value's change signal). The forwarding belongs to
	/// `receiver`, so disconnecting `receiver` from `source` ends it; `source` must not outlive
	/// `receiver`'s connections to it unnoticed (its owner disconnects or destroys it).
	void forward(const SignalImpl<0>& source, const SignalReceiver& receiver);

	/// Emissions one announcement makes at most, the first included.
	static constexpr int mostEmissions = 16;

private:
	/// Shared with a running emission so that it can tell whether a receiver deleted the holder.
	struct State
	{
		bool running = false;
		/// Set by the first function of the signal: the emission went ahead.
		bool heard = false;
		/// A change was announced while an emission ran, and a signal dropped it.
		bool again = false;
		bool destroyed = false;
		/// The value signal whose emission is being forwarded.
		const SignalImpl<0>* forwarding = nullptr;
	};

	const ParameterBase& m_parameter;
	const SignalImpl<0>& m_signal;
	std::shared_ptr<State> m_state = std::make_shared<State>();
	std::shared_ptr<SignalConnection> m_dropListener;
	/// Owns the connections that notice a value's emissions made while it is forwarded.
	SignalReceiver m_noticing;
};
}
