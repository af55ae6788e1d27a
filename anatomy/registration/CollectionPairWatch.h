#pragma once

#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/SignalReceiver.h"

#include <string>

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

	/// Whether the collections changed, logging then why `method` fails.
	bool failsMethod(const std::string& method) const
	{
		if (m_changed)
			Log::log(Log::Error, "", "Failed to register with method " + method +
										 ": a collection was deleted, or gained or lost a structure, while the method ran");
		return m_changed;
	}

private:
	bool m_changed = false;
};
}
