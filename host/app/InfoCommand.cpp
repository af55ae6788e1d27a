#include "host/app/Commands.h"
#include "host/app/ModuleLoading.h"
#include "host/lib/algorithm/ApplicationController.h"

#include <fmt/format.h>

#include <cstdio>

namespace Kestrion::App
{
int infoCommand(const CommandLine& line)
{
	if (!takesNoArguments(line))
		return ExitUsage;
	ApplicationController application;
	const std::unique_ptr<LoadedPlugin> module = loadModule(line, application);
	if (!module)
		return ExitModule;
	const PluginDescriptor& descriptor = module->descriptor();
	std::string text = fmt::format("Module: {}\nIdentifier: {}\nDescriptor: {}\n", module->path(), module->id(), descriptor.text);
	for (const auto& [name, value] : descriptor.fields)
		text += fmt::format("  {}: {}\n", name, value);
	text += fmt::format("  words: {} {}\n", descriptor.first, descriptor.second);
	text += fmt::format("Vendor: {}\nDescription: {}\n", module->plugin().vendorName(), module->plugin().description());
	const std::vector<std::string> dependencies = module->plugin().dependencies();
	text += fmt::format("Dependencies: {}\n", dependencies.empty() ? "none" : fmt::format("{}", fmt::join(dependencies, ", ")));
	std::fputs(text.c_str(), stdout);
	return ExitSuccess;
}
}
