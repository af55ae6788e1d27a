#pragma once

#include "host/core/SignalReceiver.h"

#include "host/lib/data/Selection.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Kestrion
{
class Selectable;

/// Keeps the selections of several selectable objects alike: when the focus or selection of one
/// changes, the others take the same selection (indices are copied as they are). Nothing is
/// copied on construction. A member that is also a data object leaves the link when its deletion
/// is announced, and what it changes after that reaches nobody; so the link may outlive its members.
///
/// One copy runs at a time. A member that changes while it runs, by a receiver of the copy or on
/// another thread, hands its selection to the running copy, which then gives every member that
/// selection too: the last change holds everywhere.
class LinkSelection : public SignalReceiver
{
public:
	/// Null members are left out, and so are data objects being deleted.
	explicit LinkSelection(std::vector<Selectable*> members);
	~LinkSelection() override;
	LinkSelection(const LinkSelection&) = delete;
	LinkSelection& operator=(const LinkSelection&) = delete;

	/// The members still linked, in the order given.
	std::vector<Selectable*> members() const;

private:
	void copyFrom(Selectable* source);
	void forget(const Selectable* member);
	bool isMember(const Selectable* member) const;

	/// Guards the members and the state of the running copy, never held while a member is called.
	mutable std::mutex m_mutex;
	std::vector<Selectable*> m_members;
	/// Set while a copy runs: the members' own change signals must not start another one.
	bool m_copying = false;
	/// The selection the running copy hands out.
	Selection m_copied;
	/// The last change made to a member while the copy ran, to be handed out after it.
	std::optional<Selection> m_pending;
	/// Cleared when the link dies: a member's receiver may delete the link while it copies.
	std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
}
