/*
 * Answers the host's questions about a data object by casting it to `GenericASC` first; any other
 * object, or a null one to copy, gives an empty or null result.
 */
#include "anatomy/plugin/ASCDataAnnotationFactory.h"

#include "anatomy/plugin/StructureListing.h"
#include "anatomy/structures/GenericASC.h"

#include <fmt/format.h>

namespace Kestrion::AnatomyPlugin
{
ASCDataAnnotationFactory::~ASCDataAnnotationFactory() = default;

std::string ASCDataAnnotationFactory::dataDescription(const Data& data) const
{
	const auto* asc = dynamic_cast<const GenericASC*>(&data);
	if (!asc)
		return {};
	return fmt::format("{} with {} anatomical structures", asc->describe(), asc->numAnatomicalStructures());
}

std::vector<std::string> ASCDataAnnotationFactory::dataContent(const Data& data) const
{
	const auto* asc = dynamic_cast<const GenericASC*>(&data);
	return asc ? StructureListing::listCollection(*asc) : std::vector<std::string>();
}

std::unique_ptr<Data> ASCDataAnnotationFactory::cloneData(const Data* data) const
{
	const auto* asc = dynamic_cast<const GenericASC*>(data);
	if (!asc)
		return nullptr;
	std::unique_ptr<AnatomicalStructure> copy = asc->clone();
	auto* copiedCollection = dynamic_cast<GenericASC*>(copy.get());
	if (!copiedCollection)
		return nullptr;
	// Ownership moves only after the second cast has succeeded: until here `copy` still deletes
	// the clone on the null return above.
	copy.release();
	return std::unique_ptr<Data>(copiedCollection);
}
}
