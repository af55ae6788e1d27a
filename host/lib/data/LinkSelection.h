#pragma once

#include "host/core/SignalReceiver.h"

#include <memory>
#include <vector>

namespace Kestrion
{
class Selectable;

/// Keeps the selections of several selectable objects alike: when the focus or selection of one
/// changes, the others take the same selection (indices are copied as they are). Nothing is
/// copied on construction. A member that is also a data object leaves the link when it is deleted,
/// so the link may outlive its members.
class LinkSelection : public SignalReceiver
{
public:
	/// Null members are left out.
	explicit LinkSelection(std::vector<Selectable*> members);
	~LinkSelection() override;
	LinkSelection(const LinkSelection&) = delete;
	LinkSelection& operator=(const LinkSelection&) = delete;

	/// The members still linked, in the order given.
	const std::vector<Selectable*>& members() const { return m_members; }

private:
	void copyFrom(Selectable* source);
	void forget(const Selectable* member);

	std::vector<Selectable*> m_members;
	/// Set while a copy runs: the members' own change signals must not start another one.
	bool m_copying = false;
	/// Cleared when the link dies: a member's receiver may delete the link while it copies.
	std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
}
