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
	*m_alive = false;
	disconnectFromAllSignals();
}

void LinkSelection::copyFrom(Selectable* source)
{
	if (m_copying)
		return;
	m_copying = true;
	const Selection selection = source->selection();
	// The receivers of each member's change may delete members or the link itself: members that
	// left meanwhile are skipped, and a deleted link stops.
	const std::shared_ptr<bool> alive = m_alive;
	for (Selectable* member : std::vector<Selectable*>(m_members))
	{
		if (member == source || std::find(m_members.begin(), m_members.end(), member) == m_members.end())
			continue;
		member->setSelection(selection);
		if (!*alive)
			return;
	}
	m_copying = false;
}

void LinkSelection::forget(const Selectable* member)
{
	m_members.erase(std::remove(m_members.begin(), m_members.end(), member), m_members.end());
}
}
