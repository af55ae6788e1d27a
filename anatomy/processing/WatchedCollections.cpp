/*
 * Puts one deletion handler on each non-null slot of the caller's list.
 */
#include "anatomy/processing/WatchedCollections.h"

#include "anatomy/structures/AnatomicalStructureCollection.h"

namespace Kestrion
{
void watchCollections(const SignalReceiver& receiver, std::vector<AnatomicalStructureCollection*>& collections,
					  std::optional<std::string>& deleted)
{
	for (AnatomicalStructureCollection*& collection : collections)
		if (collection)
			collection->Data::signalDeleted.connect(&receiver, [&collection, &deleted](const Data*) {
				// A later deletion keeps the first name; it is read while the pointer still
				// stands.
				if (!deleted)
					deleted = collection->name();
				collection = nullptr;
			});
}
}
