/*
 * Keeps named elements in a map that holds no null: the constructor drops null elements and
 * setting null erases the name, so copying can call clone on each element without a check.
 */
#include "host/ml/DataItem.h"

namespace Kestrion::ML
{
DataItem::DataItem(Fields fields)
{
	for (auto& [name, element] : fields)
		if (element)
			m_fields.emplace(name, std::move(element));
}

DataItem::DataItem(const DataItem& other)
{
	*this = other;
}

DataItem& DataItem::operator=(const DataItem& other)
{
	if (this == &other)
		return *this;
	// Built aside, so that a clone that throws leaves this item with its old fields.
	Fields copy;
	for (const auto& [name, element] : other.m_fields)
		copy.emplace(name, element->clone());
	m_fields = std::move(copy);
	return *this;
}

DataItem::~DataItem() = default;

// A null image set still makes a field, whose element then has a null sis().
void DataItem::set(const std::string& name, std::shared_ptr<SharedImageSet> images)
{
	set(name, std::make_unique<ImageElement>(std::move(images)));
}

void DataItem::set(const std::string& name, KeypointSet&& keypoints)
{
	set(name, std::make_unique<KeypointSet>(std::move(keypoints)));
}

void DataItem::set(const std::string& name, std::unique_ptr<DataElement> element)
{
	if (element)
		m_fields[name] = std::move(element);
	else
		m_fields.erase(name);
}

DataElement* DataItem::get(const std::string& name) const
{
	const auto it = m_fields.find(name);
	return it == m_fields.end() ? nullptr : it->second.get();
}
}
