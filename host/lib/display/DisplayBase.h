#pragma once

namespace Kestrion::GUI
{
/// The host's display: the views a user looks at. Option panels ask it to redraw.
class DisplayBase
{
public:
	DisplayBase() = default;
	DisplayBase(const DisplayBase&) = delete;
	DisplayBase& operator=(const DisplayBase&) = delete;
	virtual ~DisplayBase() = default;

	/// Asks every view for a redraw.
	virtual void update() = 0;
};
}
