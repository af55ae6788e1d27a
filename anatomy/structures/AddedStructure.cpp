/*
 * Finds the structure a collection holds after an add by noting the addresses present beforehand,
 * then searching for a new one with the same identifier.
 */
#include "anatomy/structures/AddedStructure.h"

#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/StructureDeletionWatch.h"

#include <string>
#include <unordered_set>

namespace Kestrion
{
AnatomicalStructure* addAndFind(AnatomicalStructureCollection& collection, std::unique_ptr<AnatomicalStructure> structure)
{
	// Read before the add, because the move leaves the pointer null.
	const std::string identifier = structure ? structure->identifier() : std::string();
	std::unordered_set<const AnatomicalStructure*> before;
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		before.insert(&collection.anatomicalStructure(i));
	const StructureDeletionWatch watch(collection);
	const bool added = collection.addAnatomicalStructure(std::move(structure));
	// Tested before the second scan, which must not touch a deleted collection.
	if (watch.deleted() || !added)
		return nullptr;
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		if (AnatomicalStructure& candidate = collection.anatomicalStructure(i); !before.count(&candidate) && candidate.identifier() == identifier)
			return &candidate;
	return nullptr;
}
}
