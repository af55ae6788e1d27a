#pragma once

#include "anatomy/structures/Registry.h"
#include "anatomy/structures/Singleton.h"

namespace Kestrion
{
class AnatomicalStructure;

namespace AnatomyPlugin
{
/// The structure registry: one prototype per structure type, named by its serialization id.
/// Compiled once into the module, so every library that uses it reaches the same instance.
extern template class Registry<AnatomicalStructure>;

template <>
Registry<AnatomicalStructure>& Singleton<Registry<AnatomicalStructure>>::instance();
}
}
