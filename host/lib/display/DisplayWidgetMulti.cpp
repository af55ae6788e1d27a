/*
 * Keeps the views of one display, opens and closes them, and passes data, shared objects, centring
 * and redraw requests on to them. Views refer to the handler list held here, and objects in
 * `m_inAllViews` are also given to views added later. Calls into a view can run receivers that
 * close views or destroy the display, so `setVisibleData` and `update` walk a snapshot from
 * `views` and check `m_alive` and `isOpen` before using each entry.
 */
#include "host/lib/display/DisplayWidgetMulti.h"

#include "host/core/AlignedBox.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataList.h"
#include "host/lib/display/GlObject.h"
#include "host/lib/display/GlSliceView.h"

#include <Eigen/Geometry>

#include <algorithm>

namespace Kestrion
{
namespace
{
bool is2D(const GUI::View& view)
{
	return dynamic_cast<const GlSliceView*>(view.view()) != nullptr;
}
}

DisplayWidgetMulti::DisplayWidgetMulti(std::unique_ptr<GUI::DisplayHandlers> handlers)
	: m_handlers(handlers ? std::move(handlers) : GUI::DisplayHandlers::fromFactory())
{
}

DisplayWidgetMulti::~DisplayWidgetMulti()
{
	// Announced here, while the views are still open; the base destructor's call then does
	// nothing. The flag falls before the views go, so that a loop of `update` or `setVisibleData`
	// still on the stack stops.
	announceDeletion();
	*m_alive = false;
	// Last view first, as a user closing them would.
	while (!m_views.empty())
		removeView(m_views.back().get());
}

InteractiveView* DisplayWidgetMulti::addView(std::unique_ptr<GlView> glView)
{
	if (!glView)
		return nullptr;
	m_views.push_back(std::make_unique<InteractiveView>(std::move(glView), *m_handlers));
	for (GlObject* object : m_inAllViews)
		m_views.back()->glView().addObject(object);
	return m_views.back().get();
}

// The index counts 2D views only, since `&&` skips the decrement for others: with views 2D, 3D,
// 2D, index 1 gives the third. A negative or too large index gives null.
InteractiveView* DisplayWidgetMulti::view2D(int index) const
{
	for (const auto& view : m_views)
		if (is2D(*view) && index-- == 0)
			return view.get();
	return nullptr;
}

InteractiveView* DisplayWidgetMulti::view3D(int index) const
{
	for (const auto& view : m_views)
		if (!is2D(*view) && index-- == 0)
			return view.get();
	return nullptr;
}

std::vector<InteractiveView*> DisplayWidgetMulti::views() const
{
	std::vector<InteractiveView*> out;
	for (const auto& view : m_views)
		out.push_back(view.get());
	return out;
}

// Compares addresses without dereferencing the argument, so a pointer to a view already closed may
// be passed.
bool DisplayWidgetMulti::isOpen(const InteractiveView* view) const
{
	return std::any_of(m_views.begin(), m_views.end(), [view](const auto& own) { return own.get() == view; });
}

bool DisplayWidgetMulti::removeView(const GUI::View* view)
{
	const auto found = std::find_if(m_views.begin(), m_views.end(), [view](const auto& own) { return own.get() == view; });
	if (found == m_views.end())
		return false;
	// Out of the list before it goes: whoever hears of its closing finds only open views.
	std::unique_ptr<InteractiveView> closing = std::move(*found);
	m_views.erase(found);
	closing.reset();
	return true;
}

void DisplayWidgetMulti::setVisibleData(const DataList& data)
{
	// Every step may close views, or the display, through a receiver of what it changes; such a
	// receiver may also delete listed data, which is left out from then on.
	const std::shared_ptr<bool> alive = m_alive;
	std::vector<Data*> listed = data.getAll();
	const SignalReceiver listedWatch;
	for (Data* item : listed)
		item->signalDeleted.connect(&listedWatch, [&listed](const Data* gone) {
			// Entries are nulled, not erased, so indices stay valid in the loop below: if B of A,
			// B, C is deleted while A is being shown, index 1 is skipped and C still follows.
			std::replace_if(listed.begin(), listed.end(), [gone](const Data* item) { return item == gone; }, nullptr);
		});
	for (InteractiveView* view : views())
	{
		// The flag is tested first because `isOpen` reads members, which are gone once the display
		// is.
		const auto open = [&] { return *alive && isOpen(view); };
		const std::vector<Data*> shown = open() ? view->visibleData() : std::vector<Data*>();
		for (Data* item : shown)
			if (open() && view->isVisible(item) && std::find(listed.begin(), listed.end(), item) == listed.end())
				view->hideData(item);
		for (std::size_t i = 0; i < listed.size(); ++i)
			if (listed[i] && open())
				view->showData(listed[i]);
		if (!*alive)
			return;
	}
}

void DisplayWidgetMulti::addToAllViews(GlObject* object)
{
	if (!object || std::find(m_inAllViews.begin(), m_inAllViews.end(), object) != m_inAllViews.end())
		return;
	m_inAllViews.push_back(object);
	for (const auto& view : m_views)
		view->glView().addObject(object);
	update();
}

void DisplayWidgetMulti::removeFromAllViews(const GlObject* object)
{
	const auto found = std::find(m_inAllViews.begin(), m_inAllViews.end(), object);
	if (found == m_inAllViews.end())
		return;
	m_inAllViews.erase(found);
	for (const auto& view : m_views)
		view->glView().removeObject(object);
	update();
}

void DisplayWidgetMulti::centerOnObject(const GlObject* object, const Data* data)
{
	// The object takes precedence over the data; with neither, the box is empty and no view moves.
	const Geometry::AlignedBox box = object ? object->bounds() : (data ? data->bounds() : Geometry::AlignedBox());
	if (box.isEmpty())
		return;
	const Eigen::Vector3d center = box.center();
	if (!center.allFinite())
		return;
	for (InteractiveView* view : views())
	{
		GlView& glView = view->glView();
		if (auto* slice = dynamic_cast<GlSliceView*>(&glView))
		{
			GlSlice& plane = slice->slice();
			plane.setGeometry(center, plane.towardsEye(), plane.up(), plane.height());
			continue;
		}
		// Shift the camera sideways so the centre lands in the middle, and the cutting plane
		// through it; the depth of the eye and the zoom stay.
		GL::ViewState state = glView.viewState();
		// In eye coordinates the view axis is x = y = 0: a centre at (3, -2, -10) is shifted by
		// (-3, 2, 0) and keeps its depth of -10.
		const Eigen::Vector4d eye = state.viewMatrix * center.homogeneous();
		Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
		shift(0, 3) = -eye.x();
		shift(1, 3) = -eye.y();
		state.viewMatrix = shift * state.viewMatrix;
		// The plane keeps its normal n and gets the offset that solves n·x + d = 0 at the centre:
		// normal (0, 0, 1) and centre (1, 2, 5) give d = -5.
		const Eigen::Vector3d normal = state.plane.head<3>();
		state.plane.w() = -normal.dot(center);
		glView.setViewState(state);
	}
	update();
}

void DisplayWidgetMulti::update()
{
	++m_updates;
	// A receiver of a request may close views or the display.
	const std::shared_ptr<bool> alive = m_alive;
	for (InteractiveView* view : views())
	{
		if (!*alive)
			return;
		if (isOpen(view))
			view->requestUpdate();
	}
}
}
