#include "host/lib/data/LinkSelection.h"

#include "host/lib/data/Data.h"
#include "host/lib/data/Selectable.h"

#include <algorithm>

namespace Kestrion
{
LinkSelection::LinkSelection(std::vector<Selectable*> members)
{
	for (Selectable* member : members)
	{
		if (!member || std::find(m_members.begin(), m_members.end(), member) != m_members.end())
			continue;
		m_members.push_back(member);
		member->signalSelectionChanged.connect(this, [this, member] { copyFrom(member); });
		if (auto* data = dynamic_cast<Data*>(member))
			data->signalDeleted.connect(this, [this, member](const Data*) { forget(member); });
	}
}

LinkSelection::~LinkSelection()
{
	// Cut the connections before the member list goes.
	disconnectFromAllSignals();
}

void LinkSelection::copyFrom(Selectable* source)
{
	if (m_copying)
		return;
	m_copying = true;
	const Selection selection = source->selection();
	for (Selectable* member : std::vector<Selectable*>(m_members))
		if (member != source)
			member->setSelection(selection);
	m_copying = false;
}

void LinkSelection::forget(const Selectable* member)
{
	m_members.erase(std::remove(m_members.begin(), m_members.end(), member), m_members.end());
}
}
