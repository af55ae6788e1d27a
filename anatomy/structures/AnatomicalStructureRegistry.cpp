/*
 * Instantiates the structure registry template and defines its one shared instance, built on first
 * use.
 */
#include "anatomy/structures/AnatomicalStructureRegistry.h"

#include "anatomy/structures/AnatomicalStructure.h"

namespace Kestrion::AnatomyPlugin
{
template class Registry<AnatomicalStructure>;

template <>
Registry<AnatomicalStructure>& Singleton<Registry<AnatomicalStructure>>::instance()
{
	static Registry<AnatomicalStructure> registry;
	return registry;
}
}
