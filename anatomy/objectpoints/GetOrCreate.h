#pragma once

#include <string>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
}

namespace Kestrion::AnatomyPluginUtils
{
/// The first structure of the collection with exactly that identifier; when there is none, a new
/// generic structure of that identifier appended to the collection. Null when the collection
/// refuses new structures, or when a receiver of the addition deleted the collection or took the
/// new structure out (and added no other of that identifier).
AnatomicalStructure* getOrCreate(AnatomicalStructureCollection& collection, const std::string& identifier);
}
