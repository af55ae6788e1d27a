#pragma once

#include "host/lib/display/DisplayBase.h"
#include "host/lib/display/DisplayHandlers.h"
#include "host/lib/display/InteractiveView.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Kestrion
{
class Data;
class DataList;
class GlObject;
class GlView;

/// The host's display of several views: 2D views (slice views) and 3D views, all drawing data
/// through one list of display handlers. Headless: it keeps the views and their redraw requests;
/// pictures come from the GL views (`GlView::render`).
class DisplayWidgetMulti : public GUI::DisplayBase
{
public:
	/// Handlers of every registered name (`GUI::DisplayHandlers::fromFactory`) unless given.
	explicit DisplayWidgetMulti(std::unique_ptr<GUI::DisplayHandlers> handlers = nullptr);
	/// Announces itself, then the views go, so the handlers forget them before they go themselves.
	~DisplayWidgetMulti() override;

	/// Appends a view; a `GlSliceView` is a 2D view, any other GL view a 3D one. Null gives null.
	InteractiveView* addView(std::unique_ptr<GlView> glView);
	/// The 2D view at that index; null when there is none.
	InteractiveView* view2D(int index) const;
	/// The 3D view at that index; null when there is none.
	InteractiveView* view3D(int index) const;
	/// Every view, 2D and 3D, in the order they were added.
	std::vector<InteractiveView*> views() const;
	/// Closes a view: the handlers forget it and its GL view goes. False when it is not ours.
	bool removeView(const GUI::View* view);

	/// Shows exactly these data in every view: others are hidden, these shown in list order. Data
	/// that a receiver of a show deletes are not shown further.
	void setVisibleData(const DataList& data);

	/// Moves every view so that the object's bounds centre (the data's, without an object) lies
	/// in the middle of its picture and on its slice; orientation and zoom stay. Nothing happens
	/// when neither gives a bounded centre.
	void centerOnObject(const GlObject* object, const Data* data);

	/// Draws the object in every view, present and later ones (annotations); it must outlive its
	/// place here or leave through `removeFromAllViews` first.
	void addToAllViews(GlObject* object);
	void removeFromAllViews(const GlObject* object);

	void update() override;
	std::size_t updates() const { return m_updates; }

	GUI::DisplayHandlers& handlers() const { return *m_handlers; }

private:
	/// Whether the view is still one of ours: receivers of what a view does may close views.
	bool isOpen(const InteractiveView* view) const;

	std::unique_ptr<GUI::DisplayHandlers> m_handlers;
	std::vector<std::unique_ptr<InteractiveView>> m_views;
	/// Objects of every view, in the order they were added.
	std::vector<GlObject*> m_inAllViews;
	std::size_t m_updates = 0;
	/// Cleared by the destructor: a walk over the views learns that a receiver deleted the display.
	std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
}
