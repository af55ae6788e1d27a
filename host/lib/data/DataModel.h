#pragma once

#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
/// A link between data objects of the data model; its members are listed in `data`.
class DataLink
{
public:
	explicit DataLink(const DataList& members = {})
		: m_data(members)
	{
	}
	virtual ~DataLink() = default;

	const DataList& data() const { return m_data; }
	/// False when the object is null or already a member.
	bool add(Data* data) { return m_data.add(data); }
	/// False when the object is not a member.
	bool remove(const Data* data) { return m_data.remove(data); }

private:
	DataList m_data;
};

/// Members that keep a common pose.
class LinkPose : public DataLink
{
public:
	using DataLink::DataLink;
};

/// A named folder of the data model; it lists its members without owning them.
class DataGroup
{
public:
	explicit DataGroup(std::string name = {})
		: m_name(std::move(name))
	{
	}
	const std::string& name() const { return m_name; }
	const DataList& children() const { return m_children; }

private:
	friend class DataModel;
	std::string m_name;
	DataList m_children;
};

/// The application's data: it owns every object added, files it in a group (the root group
/// unless another is given) and owns the links between objects.
class DataModel
{
public:
	DataModel();
	~DataModel();
	DataModel(const DataModel&) = delete;
	DataModel& operator=(const DataModel&) = delete;

	/// Takes the object over and files it in `group` (the root group when null); a non-empty
	/// name renames it. False for null or a group of another model.
	bool add(std::unique_ptr<Data> data, const std::string& name = {}, DataGroup* group = nullptr);
	/// A new empty group, a member of the root group's tree.
	DataGroup* addGroup(const std::string& name);
	DataGroup* rootGroup() const { return m_root.get(); }
	/// The group that holds the object; null when the model does not hold it.
	DataGroup* getParent(const Data* data) const;
	/// Files an object the model holds in another group; false otherwise.
	bool moveTo(const Data* data, DataGroup* group);

	std::vector<DataLink*> links() const;
	/// Takes the link over; null is ignored.
	DataLink* addLink(std::unique_ptr<DataLink> link);
	/// Destroys the link; false when the model does not own it.
	bool removeLink(DataLink* link);

	DataList dataList() const { return m_data.dataList(); }

private:
	bool ownsGroup(const DataGroup* group) const;

	OwningDataList m_data;
	std::unique_ptr<DataGroup> m_root;
	std::vector<std::unique_ptr<DataGroup>> m_groups;
	std::vector<std::unique_ptr<DataLink>> m_links;
};
}
