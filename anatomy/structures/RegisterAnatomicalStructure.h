#pragma once

#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureFactory.h"
#include "anatomy/structures/AnatomicalStructureRegistry.h"
#include "host/core/Log.h"

#include <memory>

namespace Kestrion::AnatomyPlugin
{
/// Registers a default T as the prototype for T's serialization id. A second registration of
/// the same id is refused (and reported) by the registry.
template <typename T>
void registerAnatomicalStructure()
{
	auto prototype = std::make_unique<T>();
	const std::string id = prototype->serializationID();
	Log::logf(Log::Detail, structureFactoryLogCategory, "Registering {}", id);
	Singleton<Registry<AnatomicalStructure>>::instance().registerItem(id, std::move(prototype));
}
}
