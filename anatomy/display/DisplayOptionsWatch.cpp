#include "anatomy/display/DisplayOptionsWatch.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/CarriedComponent.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataComponentList.h"

namespace Kestrion
{
DisplayOptionsWatch::DisplayOptionsWatch(Data& data, std::function<void()> changed, Follow follow)
	: m_data(&data)
	, m_changed(std::move(changed))
	, m_follow(follow)
{
	// First: a receiver of the options made below may delete the data.
	data.signalDeleted.connect(this, [this](const Data*) {
		disconnectFromAllSignals();
		m_data = nullptr;
		m_options = nullptr;
	});
	followCurrent(false);
	if (m_data)
		data.components().signalChanged.connect(this, [this] { followCurrent(true); });
}

DisplayOptionsWatch::~DisplayOptionsWatch()
{
	disconnectFromAllSignals();
}

void DisplayOptionsWatch::followCurrent(bool announce)
{
	if (!m_data)
		return;
	// Making missing options announces them on the list again, which lands here first: that call
	// takes them up, and this one finds them followed. Where a receiver of the announcement keeps
	// the options out, nothing is followed until the list next changes.
	ASCDisplayOptions* now = carriedComponent<ASCDisplayOptions>(*m_data, [] { return std::make_unique<ASCDisplayOptions>(); });
	if (!m_data)
		return;
	if (!now)
	{
		if (m_connection)
			m_connection->disconnect();
		m_options = nullptr;
		return;
	}
	// The old options' connection is cut when they go, so a new component at the same address
	// is not mistaken for them.
	if (now == m_options && m_connection && m_connection->isConnected())
		return;
	if (m_connection)
		m_connection->disconnect();
	m_options = now;
	const auto run = [this] { m_changed(); };
	m_connection = m_follow == Follow::Parameters ? now->signalParametersChanged.connect(this, run)
												  : now->styleSheets().signalValueChanged.connect(this, run);
	if (announce)
		m_changed();
}
}
