#pragma once

#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/SignalReceiver.h"

namespace Kestrion
{
/// Notes that the host deleted either of two collections, or added or removed one of their
/// structures, while a method works through their pairs: its progress reports let the host run,
/// and from then on the pairs found at the start (and the collections) must not be read.
class CollectionPairWatch : public SignalReceiver
{
public:
	CollectionPairWatch(const AnatomicalStructureCollection& fixed, const AnatomicalStructureCollection& moving)
	{
		for (const AnatomicalStructureCollection* collection : {&fixed, &moving})
		{
			collection->AnatomicalStructure::signalDeleted.connect(this, [this] { m_changed = true; });
			collection->signalAnatomicalStructureRemoved.connect(this, [this](AnatomicalStructure*) { m_changed = true; });
			collection->signalAnatomicalStructureAdded.connect(this, [this](AnatomicalStructure*) { m_changed = true; });
		}
	}

	bool changed() const { return m_changed; }

private:
	bool m_changed = false;
};
}
