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
	// Objects go one by one, as `remove` takes them, and then the groups, each out of its parent
	// first, so that whoever follows a deletion finds the model holding exactly what is left.
	// By slot: receivers may add objects meanwhile, which come last and go too.
	for (std::size_t index = 0; index < m_data.size(); ++index)
		if (m_data.get(index))
			removeAt(index);
	m_links.clear();
	while (!m_groups.empty())
	{
		// Groups without groups in them first, so that none dies while it still holds another.
		auto leaf = std::find_if(m_groups.begin(), m_groups.end(), [](const auto& g) { return g->children().empty(); });
		if (leaf == m_groups.end())
			leaf = std::prev(m_groups.end());
		std::unique_ptr<DataGroup> going = std::move(*leaf);
		m_groups.erase(leaf);
		if (DataGroup* parent = getParent(going.get()))
			parent->removeChild(going.get());
		going.reset();
	}
	m_root.reset();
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
	(group ? group : m_root.get())->addChild(added);
	return true;
}

bool DataModel::add(OwningDataList data, const std::string& name, DataGroup* group)
{
	if (group && !ownsGroup(group))
		return false;
	// Empty slots hold nothing to take: a list of them alone is as empty as one without slots.
	std::vector<std::unique_ptr<Data>> items = data.extractAll();
	if (items.empty())
		return false;
	DestructionWatch watch(m_notice);
	for (std::unique_ptr<Data>& item : items)
	{
		add(std::move(item), name, group);
		if (watch.destroyed())
			break;
	}
	return true;
}

DataGroup* DataModel::addGroup(const std::string& name, DataGroup* parent)
{
	if (parent && !ownsGroup(parent))
		return nullptr;
	m_groups.push_back(std::make_unique<DataGroup>(name));
	DataGroup* group = m_groups.back().get();
	(parent ? parent : m_root.get())->addChild(group);
	return group;
}

DataGroup* DataModel::getParent(const Data* data) const
{
	// No root while the model's destruction takes it.
	if (!data || !m_root)
		return nullptr;
	if (m_root->holds(data))
		return m_root.get();
	for (const auto& group : m_groups)
		if (group->holds(data))
			return group.get();
	return nullptr;
}

bool DataModel::moveTo(const Data* data, DataGroup* group)
{
	DataGroup* from = getParent(data);
	if (!from || !group || !ownsGroup(group))
		return false;
	// A group may not end up inside its own subtree.
	if (isWithin(group, data))
		return false;
	Data* item = nullptr;
	for (Data* d : from->children())
		if (d == data)
			item = d;
	const bool isObject = contains(item);
	DestructionWatch watch(m_notice);
	from->removeChild(item);
	// A receiver of the removal may have deleted the object or the model: there is nothing left
	// to file.
	if (watch.destroyed() || (isObject && !contains(item)))
		return false;
	if (isWithin(group, item))
	{
		// The receiver filed the target below the moving group: filing it there would close a loop.
		(isWithin(from, item) ? m_root.get() : from)->addChild(item);
		return false;
	}
	group->addChild(item);
	return true;
}

bool DataModel::isWithin(const Data* group, const Data* data) const
{
	for (const Data* above = group; above; above = getParent(above))
		if (above == data)
			return true;
	return false;
}

bool DataModel::remove(const Data* data)
{
	if (!data)
		return false;
	for (std::size_t index = 0; index < m_data.size(); ++index)
		if (m_data.get(index) == data)
		{
			removeAt(index);
			return true;
		}
	return false;
}

void DataModel::removeAt(std::size_t index)
{
	Data* data = m_data.get(index);
	if (DataGroup* group = getParent(data))
	{
		DestructionWatch watch(m_notice);
		group->removeChild(data);
		// The model's destruction took the object with it.
		if (watch.destroyed())
			return;
	}
	for (auto it = m_links.begin(); it != m_links.end();)
	{
		if ((*it)->remove(data) && (*it)->data().size() <= 1)
			it = m_links.erase(it);
		else
			++it;
	}
	// Destroyed last: whoever follows its deletion finds it in no group and no link.
	m_data.release(index).reset();
}

DataList DataModel::getAll(Data::Kind kind, Data::Modality modality) const
{
	DataList out;
	for (Data* data : m_data.dataList())
		if (DataList::matchesKind(*data, kind) && DataList::matchesModality(*data, modality))
			out.add(data);
	return out;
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
