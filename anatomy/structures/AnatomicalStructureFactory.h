#pragma once

#include <memory>
#include <string>

namespace Kestrion
{
class AnatomicalStructure;

/// The log category of prototype registration, lookup by serialization id and the collection
/// block; the spelling is part of the logging interface that log filters name.
inline constexpr const char* structureFactoryLogCategory = "AnatomicalPlugin.AnatomicalStructureFactory";

/// Creates structures by the serialization id under which their type's prototype is registered.
class AnatomicalStructureFactory
{
public:
	/// A new, empty structure of the registered type; null (with an error) when no prototype is
	/// registered under the id.
	static std::unique_ptr<AnatomicalStructure> constructBySerializationID(std::string serializationID);
};
}
