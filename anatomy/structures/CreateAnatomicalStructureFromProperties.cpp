/*
 * Picks the object for a stored structure from its id alone: the outcome of reading the id is not
 * tested, so an id left empty selects the generic type.
 */
#include "anatomy/structures/CreateAnatomicalStructureFromProperties.h"

#include "anatomy/structures/AnatomicalStructureFactory.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/core/Properties.h"

#include <string>

namespace Kestrion
{
std::unique_ptr<AnatomicalStructure> createAnatomicalStructureFromProperties(const Properties& structureProperties)
{
	std::string serializationID;
	structureProperties.param("serializationID", serializationID);
	if (serializationID.empty())
		return std::make_unique<GenericAnatomicalStructure>();
	return AnatomicalStructureFactory::constructBySerializationID(serializationID);
}
}
