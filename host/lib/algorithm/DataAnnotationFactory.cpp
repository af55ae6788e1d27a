/*
 * Answers each query about a data object with null or an empty value, whatever the arguments, so a
 * derived factory overrides only the queries it can serve.
 */
#include "host/lib/algorithm/DataAnnotationFactory.h"

#include "host/lib/data/Data.h"

namespace Kestrion
{
DataAnnotationFactory::DataAnnotationFactory(std::string name, bool hidden)
	: FactoryBase(std::move(name), hidden)
{
}

DataAnnotationFactory::~DataAnnotationFactory() = default;

InteractiveObject* DataAnnotationFactory::createDataAnnotation(const std::string&, Data&) const
{
	return nullptr;
}

std::vector<std::string> DataAnnotationFactory::compatibleDataAnnotations(Data&) const
{
	return {};
}

// The empty text tells `FactoryRegistry::dataDescription` to ask the next factory; `dataContent`
// relies on an empty list in the same way.
std::string DataAnnotationFactory::dataDescription(const Data&) const
{
	return {};
}

std::string DataAnnotationFactory::dataIconPath(const Data&) const
{
	return {};
}

std::map<std::string, std::string> DataAnnotationFactory::dataAttributes(const Data&) const
{
	return {};
}

std::vector<std::string> DataAnnotationFactory::dataContent(const Data&) const
{
	return {};
}

std::unique_ptr<Data> DataAnnotationFactory::cloneData(const Data*) const
{
	return nullptr;
}
}
