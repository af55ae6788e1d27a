/*
 * Gathers what the registries hold into titled lists of text lines, which the info command counts
 * and the list command prints. It reads the registries at the time of the call, so a module has to
 * be loaded before its items can appear. The texts are returned as registered, unescaped: the
 * caller escapes them before printing.
 */
#include "host/app/ModuleOfferings.h"

#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/algorithm/PluginListings.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/display/DataDisplayHandlerFactory.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFilePlugin.h"
#include "host/lib/io/KestrionFileSerializer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace Kestrion::App
{
namespace
{
// Serves both as the title shown and as the key looked up in the listings, so the two cannot drift
// apart.
const char* const registrationMethods = "Registration methods";

/// The block types of the native data file: its own object kinds, then the plug-ins'.
std::vector<std::string> fileBlocks()
{
	std::vector<std::string> lines;
	for (const KestrionFileSerializer* serializer : KestrionFileSerializer::all())
		lines.push_back(fmt::format("{}  {} (built-in, version {})", serializer->typeId(), serializer->name(), serializer->version()));
	// A plug-in with several block types gets one line with the types joined by commas, so the
	// line count is of plug-ins, not of types.
	for (const KestrionFilePlugin* plugin : KestrionFile::plugins())
		lines.push_back(fmt::format("{}  {} (version {})", fmt::join(plugin->typeIds(), ", "), plugin->name(), plugin->version()));
	return lines;
}
}

std::vector<Offering> moduleOfferings()
{
	std::vector<std::string> algorithms;
	for (const AlgorithmFactory* factory : FactoryRegistry::instance().algorithmFactories())
		for (const AlgorithmFactory::Descriptor* descriptor : factory->algorithmDescriptors())
			algorithms.push_back(fmt::format("{}  {}{}", descriptor->id, descriptor->name, descriptor->isIo ? "  [IO]" : ""));

	// These five kinds are present even when empty, and in this order.
	std::vector<Offering> offerings = {
		{"Algorithms", algorithms},
		{"Data components", DataComponentFactory::get().ids()},
		{"Display handlers", DataDisplayHandlerFactory::names()},
		{"File blocks", fileBlocks()},
		{registrationMethods, PluginListings::entries(registrationMethods)},
	};
	// Registration methods already have their fixed place above; without this test they would be
	// listed twice.
	for (const std::string& name : PluginListings::names())
		if (name != registrationMethods)
			offerings.push_back({name, PluginListings::entries(name)});
	return offerings;
}
}
