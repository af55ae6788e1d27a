/*
 * Keeps the list of visible data in step with the display handlers that do the drawing. Showing
 * data adds them to the list, watches for their deletion and then calls the handler; hiding undoes
 * these steps. The handlers are looked up anew for each request and are not owned.
 */
#include "host/lib/display/View.h"

#include "host/lib/data/Data.h"
#include "host/lib/display/DisplayHandlers.h"
#include "host/lib/display/GlView.h"

#include <algorithm>

namespace Kestrion::GUI
{
View::View(std::unique_ptr<GlView> glView, DisplayHandlers& handlers)
	: m_glView(std::move(glView))
	, m_handlers(&handlers)
{
}

View::~View()
{
	// The handlers take their objects out of the GL view while it still exists.
	for (const auto& handler : m_handlers->handlers())
		handler->onViewDeleted(*this);
	// The deletion callbacks change `m_visible`, and members are destroyed before the base class,
	// so the connections end while the list still exists.
	disconnectFromAllSignals();
}

bool View::showData(Data* data)
{
	DataDisplayHandler* handler = m_handlers->handlerFor(data);
	// A handler that refuses this view would draw nothing here.
	if (!handler || !handler->canBeShownInView(data, *this))
		return false;
	if (!isVisible(data))
	{
		// Entry and connection are made together, so repeated calls add neither a second time.
		m_visible.push_back(data);
		data->signalDeleted.connect(this, [this](const Data* deleted) {
			m_visible.erase(std::remove(m_visible.begin(), m_visible.end(), deleted), m_visible.end());
		});
	}
	handler->show(*data, *this);
	return true;
}

void View::hideData(Data* data)
{
	if (!data)
		return;
	m_visible.erase(std::remove(m_visible.begin(), m_visible.end(), data), m_visible.end());
	// Without this, showing the data again would add a second connection for the same object.
	data->signalDeleted.disconnect(this);
	if (DataDisplayHandler* handler = m_handlers->handlerFor(data))
		handler->hide(*data, *this);
}

bool View::isVisible(const Data* data) const
{
	return std::find(m_visible.begin(), m_visible.end(), data) != m_visible.end();
}
}
