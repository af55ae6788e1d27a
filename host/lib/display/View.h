#pragma once

#include "host/core/SignalReceiver.h"

#include <memory>
#include <vector>

namespace Kestrion
{
class Data;
class GlView;

namespace GUI
{
class DisplayHandlers;

/// One view of the host's display: a GL view and the data objects visible in it. Data reach
/// the GL view only through their display handlers: `showData` and `hideData` go to the first
/// handler that takes the data, and a view that goes tells every handler (`onViewDeleted`).
class View : public SignalReceiver
{
public:
	/// Owns the GL view; `handlers` must outlive the view.
	View(std::unique_ptr<GlView> glView, DisplayHandlers& handlers);
	/// Every handler forgets the view before its GL view goes.
	~View() override;
	View(const View&) = delete;
	View& operator=(const View&) = delete;

	GlView* view() const { return m_glView.get(); }
	GlView& glView() const { return *m_glView; }
	DisplayHandlers& handlers() const { return *m_handlers; }

	/// Makes the data visible (once) and asks its handler to show it (on every call). False,
	/// with nothing changed, for null, for data that no handler takes and for data whose handler
	/// cannot show it in this view.
	bool showData(Data* data);
	/// Takes the data off the visible list and asks its handler to hide it; nothing for null.
	void hideData(Data* data);
	/// The visible data in the order they were first shown; deleted data leave by themselves.
	const std::vector<Data*>& visibleData() const { return m_visible; }
	bool isVisible(const Data* data) const;

private:
	std::unique_ptr<GlView> m_glView;
	DisplayHandlers* m_handlers;
	std::vector<Data*> m_visible;
};
}
}
