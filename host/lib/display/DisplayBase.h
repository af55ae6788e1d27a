#pragma once

#include "host/core/SignalImpl.h"

namespace Kestrion::GUI
{
/// The host's display: the views a user looks at. Option panels ask it to redraw.
///
/// Whoever keeps a pointer to a display watches `signalDeleted`; it fires once, while the display
/// and its views are still whole (a concrete display announces itself first in its destructor).
class DisplayBase
{
public:
	DisplayBase() = default;
	DisplayBase(const DisplayBase&) = delete;
	DisplayBase& operator=(const DisplayBase&) = delete;
	virtual ~DisplayBase() { announceDeletion(); }

	/// Asks every view for a redraw.
	virtual void update() = 0;

	SignalImpl<0, const DisplayBase*> signalDeleted;

protected:
	/// Emits `signalDeleted` the first time it is called.
	void announceDeletion()
	{
		if (!m_announced)
		{
			m_announced = true;
			signalDeleted.emitSignal(this);
		}
	}

private:
	bool m_announced = false;
};
}
