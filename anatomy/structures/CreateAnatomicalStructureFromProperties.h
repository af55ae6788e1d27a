#pragma once

#include <memory>

namespace Kestrion
{
class AnatomicalStructure;
class Properties;

/// The structure object for one stored structure of a collection file block: a new generic
/// structure when "serializationID" is missing or empty, otherwise a new empty structure of the
/// type registered under that id, or null (reported by the factory) when none is.
std::unique_ptr<AnatomicalStructure> createAnatomicalStructureFromProperties(const Properties& structureProperties);
}
