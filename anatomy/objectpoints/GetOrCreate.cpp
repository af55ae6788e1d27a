#include "anatomy/objectpoints/GetOrCreate.h"

#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"

namespace Kestrion::AnatomyPluginUtils
{
AnatomicalStructure* getOrCreate(AnatomicalStructureCollection& collection, const std::string& identifier)
{
	if (AnatomicalStructure* existing = collection.anatomicalStructureByIdentifier(identifier))
		return existing;
	auto structure = std::make_unique<GenericAnatomicalStructure>();
	structure->setIdentifier(identifier);
	const int before = collection.numAnatomicalStructures();
	if (!collection.addAnatomicalStructure(std::move(structure)))
		return nullptr;
	// Appended; looked up since a collection may hold a converted copy rather than our object.
	if (collection.numAnatomicalStructures() > before)
		return &collection.anatomicalStructure(collection.numAnatomicalStructures() - 1);
	return collection.anatomicalStructureByIdentifier(identifier);
}
}
