/*
 * Creates a structure from a serialization id by finding the registered prototype and calling its
 * construct(), so callers need not know the concrete type.
 */
#include "anatomy/structures/AnatomicalStructureFactory.h"

#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureRegistry.h"
#include "host/core/Log.h"

namespace Kestrion
{
std::unique_ptr<AnatomicalStructure> AnatomicalStructureFactory::constructBySerializationID(std::string serializationID)
{
	AnatomicalStructure* prototype =
		AnatomyPlugin::Singleton<AnatomyPlugin::Registry<AnatomicalStructure>>::instance().getItem(serializationID);
	// The prototype stays registered; the caller owns only the new object.
	if (prototype)
		return prototype->construct();
	Log::logf(Log::Error, structureFactoryLogCategory, "Failed to find registered AnatomicalStructure for type {}",
		serializationID);
	return nullptr;
}
}
