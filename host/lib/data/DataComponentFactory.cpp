/*
 * Maps component ids to creator functions for the whole process, so that a component list can
 * rebuild a component from its id alone. One mutex guards every access to the map, and creators
 * run after it is released.
 */
#include "host/lib/data/DataComponentFactory.h"

#include "host/core/Log.h"

namespace Kestrion
{
namespace
{
const char* const category = "Lib.DataComponentFactory";
}

DataComponentFactory& DataComponentFactory::get()
{
	static DataComponentFactory factory;
	return factory;
}

bool DataComponentFactory::registerComponent(const std::string& id, Creator creator)
{
	// An empty creator is refused here because calling it in `create` would throw.
	if (id.empty() || !creator)
	{
		Log::log(Log::Error, category, "Cannot register a data component without id or creator.");
		return false;
	}
	std::lock_guard<std::mutex> lock(m_mutex);
	// `emplace` leaves an existing entry untouched, so a duplicate id cannot replace the first
	// creator.
	if (!m_creators.emplace(id, std::move(creator)).second)
	{
		Log::logf(Log::Error, category, "Data component '{}' is already registered.", id);
		return false;
	}
	return true;
}

bool DataComponentFactory::unregisterComponent(const std::string& id)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_creators.erase(id) > 0;
}

bool DataComponentFactory::isRegistered(const std::string& id) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_creators.count(id) > 0;
}

std::vector<std::string> DataComponentFactory::ids() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	std::vector<std::string> out;
	out.reserve(m_creators.size());
	for (const auto& entry : m_creators)
		out.push_back(entry.first);
	return out;
}

std::unique_ptr<DataComponentBase> DataComponentFactory::create(const std::string& id) const
{
	Creator creator;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		auto it = m_creators.find(id);
		if (it == m_creators.end())
			return nullptr;
		// Copied, since another thread may unregister the id once the lock is gone.
		creator = it->second;
	}
	// Run outside the lock: a creator may itself consult the factory.
	return creator();
}
}
