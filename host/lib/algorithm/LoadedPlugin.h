#pragma once

#include "host/lib/algorithm/CheckedLibrary.h"
#include "host/lib/algorithm/PluginBase.h"
#include "host/lib/algorithm/PluginDescriptor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
/// A plug-in library opened and initialised by `PluginLoader`. It records what the plug-in
/// registered with the host; destroying it withdraws those registrations, destroys the
/// plug-in's factories and the plug-in object, and closes the library, in that order, so that
/// the host keeps no function or object whose code is gone.
class LoadedPlugin
{
public:
	/// The host registrations made during creation and initialisation, in ascending order.
	struct Registrations
	{
		std::vector<std::string> dataComponents;
		std::vector<std::string> displayHandlers;
		std::vector<std::string> listings;
		/// The first block type id of each native data file plug-in.
		std::vector<std::uint32_t> fileBlocks;
	};

	~LoadedPlugin();
	LoadedPlugin(const LoadedPlugin&) = delete;
	LoadedPlugin& operator=(const LoadedPlugin&) = delete;

	const std::string& path() const { return m_path; }
	/// What `kestrionPluginId` returned.
	const std::string& id() const { return m_id; }
	const PluginDescriptor& descriptor() const { return m_descriptor; }
	PluginBase& plugin() const { return *m_plugin; }
	const Registrations& registrations() const { return m_registrations; }

private:
	friend class PluginLoader;
	LoadedPlugin() = default;
	/// Everything the destructor does; safe on a partly loaded plug-in.
	void unload();

	std::string m_path;
	std::string m_id;
	PluginDescriptor m_descriptor;
	CheckedLibrary m_library;
	std::unique_ptr<PluginBase> m_plugin;
	Registrations m_registrations;
};
}
