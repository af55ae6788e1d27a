/*
 * Keeps a name-to-creator map shared by the whole process, with one mutex held for each access to
 * it. Handlers are not stored: every `create` call runs the registered creator anew. Registering
 * never replaces an entry, so a name must be unregistered before it can get another creator.
 */
#include "host/lib/display/DataDisplayHandlerFactory.h"

#include "host/core/Log.h"

#include <map>
#include <mutex>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.DataDisplayHandlerFactory";

struct Registry
{
	std::mutex mutex;
	std::map<std::string, DataDisplayHandlerFactory::Creator> creators;
};

Registry& registry()
{
	// Built on first use, which lets static initialisers elsewhere register handlers whatever
	// order they run in.
	static Registry r;
	return r;
}
}

bool DataDisplayHandlerFactory::registerHandler(const std::string& name, Creator creator)
{
	if (name.empty() || !creator)
	{
		Log::log(Log::Error, category, "Cannot register a display handler without name or creator.");
		return false;
	}
	auto& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	// `emplace` leaves an existing entry untouched and reports false, so one lookup both checks
	// and inserts.
	if (!r.creators.emplace(name, std::move(creator)).second)
	{
		Log::logf(Log::Error, category, "Display handler '{}' is already registered.", name);
		return false;
	}
	return true;
}

bool DataDisplayHandlerFactory::unregisterHandler(const std::string& name)
{
	auto& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	return r.creators.erase(name) > 0;
}

bool DataDisplayHandlerFactory::isRegistered(const std::string& name)
{
	auto& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	return r.creators.count(name) > 0;
}

std::vector<std::string> DataDisplayHandlerFactory::names()
{
	auto& r = registry();
	std::lock_guard<std::mutex> lock(r.mutex);
	std::vector<std::string> out;
	for (const auto& entry : r.creators)
		out.push_back(entry.first);
	return out;
}

std::unique_ptr<DataDisplayHandler> DataDisplayHandlerFactory::create(const std::string& name)
{
	Creator creator;
	{
		auto& r = registry();
		std::lock_guard<std::mutex> lock(r.mutex);
		auto it = r.creators.find(name);
		if (it == r.creators.end())
			return nullptr;
		// Copied so that the call below still has a valid function object if another thread
		// unregisters the name meanwhile.
		creator = it->second;
	}
	// Outside the lock: a handler's constructor may consult the factory.
	return creator();
}
}
