#include "host/core/ChangeAnnouncement.h"

#include "host/core/Log.h"
#include "host/core/ParameterBase.h"
#include "host/core/SignalBlocker.h"

namespace Kestrion
{
ChangeAnnouncement::ChangeAnnouncement(const ParameterBase& parameter)
	: m_parameter(parameter)
	, m_signal(parameter.signalValueChanged)
	// Called first by every emission that goes ahead, so that a dropped one can be told apart.
	// Tied to no receiver, so that disconnecting the holder's receivers leaves it.
	, m_dropListener(m_signal.connect([state = m_state.get()] { state->heard = true; }))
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
	for (int emissions = 0; emissions == 0 || (!state->destroyed && state->again); ++emissions)
	{
		if (emissions == mostEmissions)
		{
			Log::logf(Log::Warning, "Core.Parameter",
				"Parameter '{}' keeps changing while its listeners hear of its changes; announcing stopped after {} changes.",
				m_parameter.name(), mostEmissions);
			break;
		}
		state->again = false;
		m_signal.emitSignal();
	}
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
