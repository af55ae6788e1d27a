#pragma once

#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/SignalConnection.h"

#include <memory>

namespace Kestrion
{
/// Notes that a structure (a collection included) began its destruction, for an operation whose
/// signals reach receivers that may delete it: the operation checks `deleted()` after each
/// signal and stops there instead of going on with freed members.
class StructureDeletionWatch
{
public:
	explicit StructureDeletionWatch(const AnatomicalStructure& structure)
		: m_connection(structure.signalDeleted.connect([this] { m_deleted = true; }))
	{
	}
	/// Cutting the connection is safe once the structure is gone.
	~StructureDeletionWatch() { m_connection->disconnect(); }
	StructureDeletionWatch(const StructureDeletionWatch&) = delete;
	StructureDeletionWatch& operator=(const StructureDeletionWatch&) = delete;

	bool deleted() const { return m_deleted; }

private:
	bool m_deleted = false;
	std::shared_ptr<SignalConnection> m_connection;
};
}
