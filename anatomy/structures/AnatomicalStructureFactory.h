#pragma once

#include <memory>
#include <string>

namespace Kestrion
{
class AnatomicalStructure;

/// Creates structures by the serialization id under which their type's prototype is registered.
class AnatomicalStructureFactory
{
public:
	/// A new, empty structure of the registered type; null (with an error) when no prototype is
	/// registered under the id.
	static std::unique_ptr<AnatomicalStructure> constructBySerializationID(std::string serializationID);
};
}
