#include "host/lib/data/DataModel.h"

#include <algorithm>

namespace Kestrion
{
DataModel::DataModel()
	: m_root(std::make_unique<DataGroup>())
{
}

DataModel::~DataModel()
{
	// Links and groups point at the objects: they go first.
	m_links.clear();
	m_groups.clear();
}

bool DataModel::ownsGroup(const DataGroup* group) const
{
	return group == m_root.get() ||
		   std::any_of(m_groups.begin(), m_groups.end(), [group](const auto& g) { return g.get() == group; });
}

bool DataModel::add(std::unique_ptr<Data> data, const std::string& name, DataGroup* group)
{
	if (!data || (group && !ownsGroup(group)))
		return false;
	if (!name.empty())
		data->setName(name);
	Data* added = m_data.add(std::move(data));
	(group ? group : m_root.get())->m_children.add(added);
	return true;
}

DataGroup* DataModel::addGroup(const std::string& name)
{
	m_groups.push_back(std::make_unique<DataGroup>(name));
	return m_groups.back().get();
}

DataGroup* DataModel::getParent(const Data* data) const
{
	if (m_root->m_children.contains(data))
		return m_root.get();
	for (const auto& group : m_groups)
		if (group->m_children.contains(data))
			return group.get();
	return nullptr;
}

bool DataModel::moveTo(const Data* data, DataGroup* group)
{
	DataGroup* from = getParent(data);
	if (!from || !group || !ownsGroup(group))
		return false;
	Data* item = nullptr;
	for (Data* d : from->m_children)
		if (d == data)
			item = d;
	from->m_children.remove(data);
	group->m_children.add(item);
	return true;
}

std::vector<DataLink*> DataModel::links() const
{
	std::vector<DataLink*> out;
	for (const auto& link : m_links)
		out.push_back(link.get());
	return out;
}

DataLink* DataModel::addLink(std::unique_ptr<DataLink> link)
{
	if (!link)
		return nullptr;
	m_links.push_back(std::move(link));
	return m_links.back().get();
}

bool DataModel::removeLink(DataLink* link)
{
	auto it = std::find_if(m_links.begin(), m_links.end(), [link](const auto& l) { return l.get() == link; });
	if (it == m_links.end())
		return false;
	m_links.erase(it);
	return true;
}
}
