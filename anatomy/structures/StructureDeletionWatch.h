#pragma once

#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/SignalConnection.h"

#include <memory>
#include <vector>

namespace Kestrion
{
/// Notes that a structure (a collection included) began its destruction, for an operation whose
/// signals reach receivers that may delete it: the operation checks `deleted()` after each
/// signal and stops there instead of going on with freed members.
class StructureDeletionWatch
{
public:
	explicit StructureDeletionWatch(const AnatomicalStructure& structure) { watch(structure); }
	/// Watches both, for an operation that reads one and writes the other (once when they are one).
	StructureDeletionWatch(const AnatomicalStructure& first, const AnatomicalStructure& second)
	{
		watch(first);
		if (&second != &first)
			watch(second);
	}
	/// Cutting the connections is safe once the structures are gone.
	~StructureDeletionWatch()
	{
		for (const auto& connection : m_connections)
			connection->disconnect();
	}
	StructureDeletionWatch(const StructureDeletionWatch&) = delete;
	StructureDeletionWatch& operator=(const StructureDeletionWatch&) = delete;

	/// A reference, so that a helper handed it sees a deletion that happens later.
	const bool& deleted() const { return m_deleted; }

private:
	void watch(const AnatomicalStructure& structure)
	{
		m_connections.push_back(structure.signalDeleted.connect([this] { m_deleted = true; }));
	}

	bool m_deleted = false;
	std::vector<std::shared_ptr<SignalConnection>> m_connections;
};
}
