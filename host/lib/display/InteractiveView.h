#pragma once

#include "host/core/SignalImpl.h"
#include "host/lib/display/View.h"

#include <cstddef>

namespace Kestrion
{
/// A view the user works in: besides showing data it takes redraw requests. The host draws
/// when it gets to it; here a request is counted and announced, and whoever owns the picture
/// (a window, an offscreen snapshot) renders.
class InteractiveView : public GUI::View
{
public:
	using GUI::View::View;

	/// Asks for a redraw.
	void requestUpdate();
	std::size_t updateRequests() const { return m_updateRequests; }

	SignalImpl<0> signalUpdateRequested;

private:
	std::size_t m_updateRequests = 0;
};
}
