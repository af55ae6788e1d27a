/*
 * Keeps a data object's components in insertion order, one per exact dynamic type, and saves and
 * restores them as named sub-blocks. The vector holds owning pointers, so component addresses
 * handed out survive growth of the list. Changes finish before `signalChanged` goes out, because a
 * receiver may alter the list or delete it with its owner; code that continues after such a call
 * checks a destruction watch first. Blocks with unregistered ids are held in an
 * `UnrestoredDataComponents` entry and written back on the next save.
 */
#include "host/lib/data/DataComponentList.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/data/DataComponentWithParentInterface.h"
#include "host/lib/data/UnrestoredDataComponents.h"

#include <algorithm>
#include <typeindex>

namespace Kestrion
{
DataComponentList::DataComponentList(Data* owner)
	: m_owner(owner)
{
}

// The owner stays null, so `adopt` passes null to the clones and none keeps the source's data
// object as its parent. A component whose `clone` gives null is left out.
DataComponentList::DataComponentList(const DataComponentList& other)
{
	m_components.reserve(other.m_components.size());
	for (const auto& component : other.m_components)
		if (auto copy = component->clone())
			m_components.push_back(std::move(copy));
	for (const auto& component : m_components)
		adopt(*component);
}

DataComponentList& DataComponentList::operator=(const DataComponentList& other)
{
	assign(other);
	return *this;
}

DataComponentList::~DataComponentList() = default;

// The parent interface is separate from the component base, hence the cast; components without it
// are left alone.
void DataComponentList::adopt(DataComponentBase& component)
{
	if (auto* withParent = dynamic_cast<DataComponentWithParentInterface*>(&component))
		withParent->setParentData(m_owner);
}

void DataComponentList::setOwner(Data* owner)
{
	m_owner = owner;
	for (const auto& component : m_components)
		adopt(*component);
}

// `typeid` on the reference yields the dynamic type, so a component derived from the requested
// class does not match.
DataComponentBase* DataComponentList::findExact(const std::type_info& type) const
{
	for (const auto& component : m_components)
		if (const DataComponentBase& held = *component; std::type_index(typeid(held)) == std::type_index(type))
			return component.get();
	return nullptr;
}

DataComponentBase* DataComponentList::add(std::unique_ptr<DataComponentBase> component)
{
	if (!component)
		return nullptr;
	// Receivers of the assignment or of the list's change may take the component out again or
	// delete this list with its owner: the caller is then given null, never the gone component.
	const DestructionWatch watch(m_notice);
	const DataComponentBase& incoming = *component;
	DataComponentBase* result = findExact(typeid(incoming));
	if (result)
		result->assign(*component);
	else
	{
		// The parent is set before the signal, so receivers never see a component without its
		// owner.
		adopt(*component);
		m_components.push_back(std::move(component));
		result = m_components.back().get();
		signalChanged.emitSignal();
	}
	// `destroyed` is tested first because `contains` reads the list. `contains` compares addresses
	// only, so a component already destroyed is not touched.
	return watch.destroyed() || !contains(result) ? nullptr : result;
}

DataComponentBase* DataComponentList::getById(const std::string& id)
{
	for (const auto& component : m_components)
		if (component->id() == id)
			return component.get();
	return nullptr;
}

const DataComponentBase* DataComponentList::getById(const std::string& id) const
{
	return const_cast<DataComponentList*>(this)->getById(id);
}

DataComponentBase* DataComponentList::at(std::size_t index) const
{
	return index < m_components.size() ? m_components[index].get() : nullptr;
}

std::vector<DataComponentBase*> DataComponentList::all() const
{
	std::vector<DataComponentBase*> out;
	out.reserve(m_components.size());
	for (const auto& component : m_components)
		out.push_back(component.get());
	return out;
}

bool DataComponentList::contains(const DataComponentBase* component) const
{
	return component && std::any_of(m_components.begin(), m_components.end(),
							[&](const auto& c) { return c.get() == component; });
}

// The component leaves the vector and loses its parent before the signal, so receivers see a list
// without it. The local pointer keeps it alive meanwhile, and no member is read after the signal.
std::unique_ptr<DataComponentBase> DataComponentList::take(const DataComponentBase* component)
{
	auto it = std::find_if(m_components.begin(), m_components.end(), [&](const auto& c) { return c.get() == component; });
	if (!component || it == m_components.end())
		return nullptr;
	std::unique_ptr<DataComponentBase> taken = std::move(*it);
	m_components.erase(it);
	if (auto* withParent = dynamic_cast<DataComponentWithParentInterface*>(taken.get()))
		withParent->setParentData(nullptr);
	signalChanged.emitSignal();
	return taken;
}

bool DataComponentList::remove(const DataComponentBase* component)
{
	// The temporary returned by `take` destroys the component after `signalChanged` has been
	// emitted, so it still exists while receivers run.
	return take(component) != nullptr;
}

void DataComponentList::clear()
{
	if (m_components.empty())
		return;
	// Move out first: a component's destructor must find the list already consistent.
	auto old = std::move(m_components);
	// A moved-from vector has unspecified content; this makes it definitely empty before the
	// destructors run.
	m_components.clear();
	old.clear();
	signalChanged.emitSignal();
}

void DataComponentList::assign(const DataComponentList& other)
{
	if (this == &other)
		return;
	// All clones are made before the present content is touched, so an exception from `clone`
	// leaves this list as it was.
	std::vector<std::unique_ptr<DataComponentBase>> copies;
	copies.reserve(other.m_components.size());
	for (const auto& component : other.m_components)
		if (auto copy = component->clone())
			copies.push_back(std::move(copy));
	auto old = std::move(m_components);
	m_components = std::move(copies);
	for (const auto& component : m_components)
		adopt(*component);
	// The replaced components are destroyed before the signal: receivers must drop pointers to
	// them without reading them.
	old.clear();
	signalChanged.emitSignal();
}

// Order counts: a list holding A then B does not equal one holding B then A.
bool DataComponentList::equals(const DataComponentList& other) const
{
	if (m_components.size() != other.m_components.size())
		return false;
	for (std::size_t i = 0; i < m_components.size(); ++i)
		if (!m_components[i]->equals(*other.m_components[i]))
			return false;
	return true;
}

void DataComponentList::configuration(Properties* properties) const
{
	if (!properties)
		return;
	// Removal is a pass of its own. If a kept block and a live component share a name, removing
	// while writing would erase the block just written.
	for (const auto& component : m_components)
	{
		if (const auto* unrestored = dynamic_cast<const UnrestoredDataComponents*>(component.get()))
		{
			for (const auto& entry : unrestored->pairs())
				properties->removeSubProperties(entry.first);
			continue;
		}
		properties->removeSubProperties(component->id());
	}
	for (const auto& component : m_components)
	{
		if (const auto* unrestored = dynamic_cast<const UnrestoredDataComponents*>(component.get()))
		{
			for (const auto& entry : unrestored->pairs())
			{
				auto block = std::make_unique<Properties>(entry.second);
				block->setName(entry.first);
				properties->addSubProperties(std::move(block));
			}
			continue;
		}
		component->configuration(properties->addSubProperties(component->id()));
	}
}

void DataComponentList::configure(const Properties* properties)
{
	if (!properties)
		return;
	// Compared at the end to decide on the signal: two components merely reconfigured stay two and
	// emit nothing, while a first unknown block adds the keeper, making three, and emits.
	const std::size_t countBefore = m_components.size();
	{
		// One list signal for the whole read.
		const bool wasBlocked = signalChanged.setBlocked(true);
		DestructionWatch watch(m_notice);
		for (const Properties* block : properties->subPropertiesAll())
		{
			const std::string& id = block->name();
			// The keeper of unknown blocks is never configured from a file: a block of its name
			// is foreign, and kept like any other unknown one.
			if (DataComponentBase* present = getById(id); present && !dynamic_cast<UnrestoredDataComponents*>(present))
			{
				present->configure(block);
				// A component's own signals are not blocked, so its receivers may have deleted
				// this list. The blocked state is then not restored, since the signal went with
				// the list.
				if (watch.destroyed())
					return;
				continue;
			}
			if (auto created = DataComponentFactory::get().create(id))
			{
				// Configured before it is added, so it enters the list with its settings already
				// read.
				created->configure(block);
				add(std::move(created));
				continue;
			}
			Log::logf(Log::Detail, "Lib.DataComponentList", "Keeping data component '{}': no component of that id is registered.", id);
			// The first unknown block creates the keeper and later ones reuse it, so several
			// unknown blocks add only one component.
			auto* unrestored = getOrCreate<UnrestoredDataComponents>();
			if (Properties* kept = unrestored->find(id))
				*kept = *block;
			else
				unrestored->pairs().emplace_back(id, *block);
		}
		signalChanged.setBlocked(wasBlocked);
	}
	if (m_components.size() != countBefore)
		signalChanged.emitSignal();
}
}
