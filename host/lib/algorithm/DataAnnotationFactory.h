#pragma once

#include "host/lib/algorithm/FactoryBase.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class Data;
class InteractiveObject;

/// Describes data objects for the host's data views (text, icon, attributes), offers the
/// annotations that can be attached to them and copies them. The base serves no data: every
/// answer is empty or null, so a plug-in overrides what it knows about.
class DataAnnotationFactory : public FactoryBase
{
public:
	explicit DataAnnotationFactory(std::string name = {}, bool hidden = false);

	// The virtuals below keep this slot order.
	~DataAnnotationFactory() override;
	/// A new annotation of that name on the data (the caller owns it); null when not offered.
	virtual InteractiveObject* createDataAnnotation(const std::string& name, Data& data) const;
	/// Names of the annotations that can be attached to the data.
	virtual std::vector<std::string> compatibleDataAnnotations(Data& data) const;
	/// A one-line text for people; empty when the factory does not know the data.
	virtual std::string dataDescription(const Data& data) const;
	/// A resource path of an icon; empty for none.
	virtual std::string dataIconPath(const Data& data) const;
	/// Name/value pairs shown next to the data; none by default.
	virtual std::map<std::string, std::string> dataAttributes(const Data& data) const;
	/// A copy of the data (the caller owns it); null when the factory does not know the data.
	virtual std::unique_ptr<Data> cloneData(const Data* data) const;
	/// What the data holds, for people: one line per item, nested items indented by two blanks
	/// more than their parent; empty when the factory does not know the data.
	virtual std::vector<std::string> dataContent(const Data& data) const;
};
}
