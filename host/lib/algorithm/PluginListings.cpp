#include "host/lib/algorithm/PluginListings.h"

#include "host/core/Log.h"

#include <map>
#include <mutex>

namespace Kestrion::PluginListings
{
namespace
{
struct Listings
{
	std::mutex mutex;
	std::map<std::string, Lister> listers;
};

Listings& listings()
{
	// Never destroyed: plug-in statics withdraw their listings at unload, up to process exit.
	static Listings* l = new Listings;
	return *l;
}
}

void publish(const std::string& name, Lister lister)
{
	if (name.empty() || !lister)
		return;
	{
		auto& l = listings();
		std::lock_guard<std::mutex> lock(l.mutex);
		// The first lister stays: the loader takes back only the names a plug-in added, so one put
		// in another's place would outlive the library it lives in.
		if (l.listers.emplace(name, std::move(lister)).second)
			return;
	}
	Log::logf(Log::Error, "Lib.PluginListings", "Listing '{}' is already published.", name);
}

void withdraw(const std::string& name)
{
	Lister removed;
	{
		auto& l = listings();
		std::lock_guard<std::mutex> lock(l.mutex);
		auto it = l.listers.find(name);
		if (it == l.listers.end())
			return;
		removed = std::move(it->second);
		l.listers.erase(it);
	}
}

std::vector<std::string> names()
{
	auto& l = listings();
	std::lock_guard<std::mutex> lock(l.mutex);
	std::vector<std::string> out;
	for (const auto& entry : l.listers)
		out.push_back(entry.first);
	return out;
}

std::vector<std::string> entries(const std::string& name)
{
	Lister lister;
	{
		auto& l = listings();
		std::lock_guard<std::mutex> lock(l.mutex);
		auto it = l.listers.find(name);
		if (it == l.listers.end())
			return {};
		lister = it->second;
	}
	// Outside the lock: a lister may consult the listings.
	return lister();
}
}
