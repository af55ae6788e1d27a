#include "host/app/Commands.h"
#include "host/app/ModuleLoading.h"
#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/algorithm/PluginListings.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/display/DataDisplayHandlerFactory.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFilePlugin.h"
#include "host/lib/io/KestrionFileSerializer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>

namespace Kestrion::App
{
namespace
{
const char* const registrationMethods = "Registration methods";

std::string section(const std::string& title, const std::vector<std::string>& lines)
{
	std::string text = fmt::format("{} ({}):\n", title, lines.size());
	for (const std::string& line : lines)
		text += "  " + line + "\n";
	return text;
}

/// The block types of the native data file: its own object kinds, then the plug-ins'.
std::vector<std::string> fileBlocks()
{
	std::vector<std::string> lines;
	for (const KestrionFileSerializer* serializer : KestrionFileSerializer::all())
		lines.push_back(fmt::format("{}  {} (built-in, version {})", serializer->typeId(), serializer->name(), serializer->version()));
	for (const KestrionFilePlugin* plugin : KestrionFile::plugins())
		lines.push_back(fmt::format("{}  {} (version {})", fmt::join(plugin->typeIds(), ", "), plugin->name(), plugin->version()));
	return lines;
}
}

int listCommand(const CommandLine& line)
{
	if (!takesNoArguments(line))
		return ExitUsage;
	ApplicationController application;
	const std::unique_ptr<LoadedPlugin> module = loadModule(line, application);
	if (!module)
		return ExitModule;

	std::vector<std::string> algorithms;
	for (const AlgorithmFactory* factory : FactoryRegistry::instance().algorithmFactories())
		for (const AlgorithmFactory::Descriptor* descriptor : factory->algorithmDescriptors())
			algorithms.push_back(fmt::format("{}  {}{}", descriptor->id, descriptor->name, descriptor->isIo ? "  [IO]" : ""));

	std::string text = section("Algorithms", algorithms);
	text += section("Data components", DataComponentFactory::get().ids());
	text += section("Display handlers", DataDisplayHandlerFactory::names());
	text += section("File blocks", fileBlocks());
	text += section(registrationMethods, PluginListings::entries(registrationMethods));
	for (const std::string& name : PluginListings::names())
		if (name != registrationMethods)
			text += section(name, PluginListings::entries(name));
	std::fputs(text.c_str(), stdout);
	return ExitSuccess;
}
}
