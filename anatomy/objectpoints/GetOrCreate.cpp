#include "anatomy/objectpoints/GetOrCreate.h"

#include "anatomy/structures/AddedStructure.h"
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
	// Receivers of the addition may delete the collection, or take the new structure out and add
	// others: the answer is what is new and held once they are done.
	return addAndFind(collection, std::move(structure));
}
}
