#pragma once

#include <memory>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;

/// Adds the structure to the collection and returns the one the collection now holds for it (the
/// structure itself, or the copy a collection converts it to): the first structure of its
/// identifier that was not there before. Receivers of its arrival may take it out again and add
/// structures of their own, which may reuse a freed address: what arrived is told by what is new,
/// not by its address. Null when the collection refuses it, when no new structure of that
/// identifier is left, or when a receiver deleted the collection.
AnatomicalStructure* addAndFind(AnatomicalStructureCollection& collection, std::unique_ptr<AnatomicalStructure> structure);
}
