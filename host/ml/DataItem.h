#pragma once

#include "host/ml/DataElement.h"

#include <map>
#include <memory>
#include <string>

namespace Kestrion::ML
{
/// What goes into a model and comes out of it: an ordered map from field name to element.
/// Copies are deep (image sets stay shared).
class DataItem
{
public:
	using Fields = std::map<std::string, std::unique_ptr<DataElement>>;

	DataItem() = default;
	/// Takes the fields over; null elements are dropped.
	explicit DataItem(Fields fields);
	DataItem(const DataItem& other);
	DataItem& operator=(const DataItem& other);
	DataItem(DataItem&&) = default;
	DataItem& operator=(DataItem&&) = default;
	~DataItem();

	/// Sets the field to an image element over the set (shared with the caller).
	void set(const std::string& name, std::shared_ptr<SharedImageSet> images);
	/// Sets the field to the keypoints.
	void set(const std::string& name, KeypointSet&& keypoints);
	/// Sets the field; null removes it.
	void set(const std::string& name, std::unique_ptr<DataElement> element);

	/// The field's element; null when absent.
	DataElement* get(const std::string& name) const;
	const Fields& fields() const { return m_fields; }

private:
	Fields m_fields;
};
}
