#pragma once

#include "host/lib/algorithm/DataAnnotationFactory.h"

namespace Kestrion::AnatomyPlugin
{
/// Describes and copies generic collections for the host's data views; offers no annotations
/// and no icon, and knows no other data.
class ASCDataAnnotationFactory : public DataAnnotationFactory
{
public:
	ASCDataAnnotationFactory() = default;
	~ASCDataAnnotationFactory() override;

	/// "<collection description> with <n> anatomical structures" for a `GenericASC` (or a class
	/// derived from it); empty for any other data.
	std::string dataDescription(const Data& data) const override;
	/// The structures of a `GenericASC` and what each store holds (`StructureListing`); empty
	/// for any other data.
	std::vector<std::string> dataContent(const Data& data) const override;
	/// A deep copy of a `GenericASC`; null for any other data.
	std::unique_ptr<Data> cloneData(const Data* data) const override;
};
}
