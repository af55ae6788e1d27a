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
		auto* data = dynamic_cast<Data*>(member);
		// One whose deletion is under way would never tell the link of its end.
		if (!member || std::find(m_members.begin(), m_members.end(), member) != m_members.end() || (data && data->isBeingDeleted()))
			continue;
		m_members.push_back(member);
		member->signalSelectionChanged.connect(this, [this, member] { copyFrom(member); });
		if (data)
			data->signalDeleted.connect(this, [this, member](const Data*) { forget(member); });
	}
}

LinkSelection::~LinkSelection()
{
	// Cut the connections before the member list goes.
	*m_alive = false;
	disconnectFromAllSignals();
}

std::vector<Selectable*> LinkSelection::members() const
{
	const std::lock_guard<std::mutex> lock(m_mutex);
	return m_members;
}

bool LinkSelection::isMember(const Selectable* member) const
{
	const std::lock_guard<std::mutex> lock(m_mutex);
	return std::find(m_members.begin(), m_members.end(), member) != m_members.end();
}

void LinkSelection::copyFrom(Selectable* source)
{
	std::vector<Selectable*> members;
	Selection selection = source->selection();
	{
		const std::lock_guard<std::mutex> lock(m_mutex);
		// One that left with its deletion announced may still change on its way out.
		if (std::find(m_members.begin(), m_members.end(), source) == m_members.end())
			return;
		if (m_copying)
		{
			// Not the running copy's own echo: a new change, handed out once the copy is through.
			if (selection != m_copied)
				m_pending = std::move(selection);
			return;
		}
		m_copying = true;
		m_copied = selection;
		members = m_members;
	}
	// The receivers of each member's change may delete members or the link itself: members that
	// left meanwhile are skipped, and a deleted link stops.
	const std::shared_ptr<bool> alive = m_alive;
	Selectable* skipped = source;
	while (true)
	{
		for (Selectable* member : members)
		{
			if (member == skipped || !isMember(member))
				continue;
			member->setSelection(selection);
			if (!*alive)
				return;
		}
		// The source's own signal is still being delivered to this link, so a change of it
		// meanwhile did not reach the link: it is seen here.
		std::optional<Selection> sourceNow;
		if (skipped && isMember(skipped))
			sourceNow = skipped->selection();
		const std::lock_guard<std::mutex> lock(m_mutex);
		if (!m_pending && sourceNow && *sourceNow != selection)
			m_pending = std::move(sourceNow);
		if (!m_pending)
		{
			m_copying = false;
			return;
		}
		// Every member takes the later change, the one it came from included if the copy overwrote it.
		selection = std::move(*m_pending);
		m_pending.reset();
		m_copied = selection;
		members = m_members;
		skipped = nullptr;
	}
}

void LinkSelection::forget(const Selectable* member)
{
	const std::lock_guard<std::mutex> lock(m_mutex);
	m_members.erase(std::remove(m_members.begin(), m_members.end(), member), m_members.end());
}
}
