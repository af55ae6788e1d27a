#include "host/core/ChangeAnnouncement.h"

#include "host/core/SignalBlocker.h"

namespace Kestrion
{
ChangeAnnouncement::ChangeAnnouncement(const SignalImpl<0>& signal)
	: m_signal(signal)
	// Called first by every emission that goes ahead, so that a dropped one can be told apart.
	// Tied to no receiver, so that disconnecting the holder's receivers leaves it.
	, m_dropListener(signal.connect([state = m_state.get()] { state->heard = true; }))
{
}

ChangeAnnouncement::~ChangeAnnouncement()
{
	m_state->destroyed = true;
	m_dropListener->disconnect();
}

void ChangeAnnouncement::announce()
{
	const std::shared_ptr<State> state = m_state;
	if (state->running)
	{
		state->heard = false;
		m_signal.emitSignal();
		if (!state->destroyed && !state->heard && !m_signal.isBlocked() && m_dropListener->isConnected())
			state->again = true;
		return;
	}
	struct Running
	{
		State& state;
		~Running()
		{
			if (!state.destroyed)
				state.running = false;
		}
	} running{*state};
	state->running = true;
	do
	{
		state->again = false;
		m_signal.emitSignal();
	} while (!state->destroyed && state->again);
}

void ChangeAnnouncement::forward(const SignalImpl<0>& source, const SignalReceiver& receiver)
{
	source.connect(&receiver, [this, &source, &receiver] {
		const std::shared_ptr<State> state = m_state;
		// The value's signal would drop an emission made while this function runs; with the
		// forwarding held, it goes ahead, and the noticing below hears of it instead.
		SignalBlocker forwarding(source, receiver);
		const SignalImpl<0>* outer = state->forwarding;
		state->forwarding = &source;
		announce();
		if (!state->destroyed)
			state->forwarding = outer;
	});
	if (!source.isConnectedTo(&m_noticing))
		source.connect(&m_noticing, [state = m_state.get(), &source] {
			if (state->forwarding == &source)
				state->again = true;
		});
}
}
