/*
 * Keeps one process-wide list of the live guards and their identifiers, protected by a mutex.
 * Construction appends an entry, destruction removes it, and a query copies the identifiers out
 * under the same lock.
 */
#include "host/lib/algorithm/PluginAutoRegistrationGuard.h"

#include "host/core/Log.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.PluginAutoRegistrationGuard";

struct Guards
{
	std::mutex mutex;
	std::vector<std::pair<const PluginAutoRegistrationGuard*, std::string>> live;
};

Guards& guards()
{
	// Never destroyed: guards are destroyed by the unloading of other libraries, at any time
	// up to the very end of the process.
	static Guards* g = new Guards;
	return *g;
}
}

PluginAutoRegistrationGuard::PluginAutoRegistrationGuard(IdCallback callback)
{
	// A guard without an identifier is still listed, with an empty string.
	if (const char* id = callback ? callback() : nullptr)
		m_id = id;
	{
		// The block releases the mutex before the log call below.
		auto& g = guards();
		std::lock_guard<std::mutex> lock(g.mutex);
		g.live.emplace_back(this, m_id);
	}
	Log::logf(Log::Detail, category, "Plug-in library loaded: {}", m_id);
}

PluginAutoRegistrationGuard::~PluginAutoRegistrationGuard()
{
	{
		auto& g = guards();
		std::lock_guard<std::mutex> lock(g.mutex);
		// Matched by address, so of two guards with the same identifier only the dying one leaves
		// the list.
		g.live.erase(std::remove_if(g.live.begin(), g.live.end(), [this](const auto& entry) { return entry.first == this; }), g.live.end());
	}
	Log::logf(Log::Detail, category, "Plug-in library unloaded: {}", m_id);
}

std::vector<std::string> PluginAutoRegistrationGuard::loadedPluginIds()
{
	auto& g = guards();
	std::lock_guard<std::mutex> lock(g.mutex);
	std::vector<std::string> out;
	for (const auto& entry : g.live)
		out.push_back(entry.second);
	return out;
}
}
