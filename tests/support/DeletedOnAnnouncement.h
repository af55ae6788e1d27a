#pragma once

// A heap object deleted by a receiver of one of its own announcements, for operations that must end
// where a receiver deletes their target.

#include "host/lib/data/Data.h"

namespace Kestrion::Testing
{
/// Deletes `target` from a receiver of its placement change, or of `other` (one of its own signals
/// without arguments), and counts how often it is deleted.
class DeletedOnAnnouncement
{
public:
	template <typename Signal>
	DeletedOnAnnouncement(Data* target, bool onPlacement, Signal& other)
	{
		target->signalDeleted.connect([this](const Data*) { ++m_deleted; });
		const auto drop = [target] { delete target; };
		if (onPlacement)
			target->signalTransformationChanged.connect([drop](const Data*) { drop(); });
		else
			other.connect(drop);
	}

	int deleted() const { return m_deleted; }

private:
	int m_deleted = 0;
};
}
