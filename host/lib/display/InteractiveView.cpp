/*
 * Counts a redraw request before announcing it, so receivers see the new count.
 */
#include "host/lib/display/InteractiveView.h"

namespace Kestrion
{
void InteractiveView::requestUpdate()
{
	++m_updateRequests;
	signalUpdateRequested.emitSignal();
}
}
