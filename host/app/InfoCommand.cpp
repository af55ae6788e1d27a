/*
 * Prints a summary of the loaded module: its identity, how much is registered of each kind, what
 * it depends on and where it lies, with the raw descriptor added in verbose mode. The session
 * loads the module first, as both the descriptor and the registries are read after that. The text
 * is gathered in one string and written at the end, so an early return prints none of it.
 */
#include "host/app/Commands.h"
#include "host/app/CommandSession.h"
#include "host/app/ModuleOfferings.h"
#include "host/core/Log.h"
#include "host/core/String.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

namespace Kestrion::App
{
int infoCommand(const CommandLine& line)
{
	if (!takesNoArguments(line))
		return ExitUsage;
	CommandSession session;
	// Has to succeed before `session.module()` is used: the pointer is dereferenced below without
	// a test.
	if (const int status = session.loadModule(line); status != ExitSuccess)
		return status;
	const LoadedPlugin* module = session.module();
	const PluginDescriptor& descriptor = module->descriptor();
	const PluginBase& plugin = module->plugin();

	// Every text below comes from the loaded library: escaped as the log is, none of them can
	// forge a line or drive the terminal.
	const auto shown = [](const std::string& text) { return Log::escapeControlCharacters(text); };
	// A missing field becomes an empty string, which the Version line below shows as "not given",
	// or leaves out for the host version.
	const std::string version = shown(descriptor.field("pluginversion").value_or(""));
	const std::string hostVersion = shown(descriptor.field("hostversion").value_or(""));
	std::vector<std::string> offers;
	// A title "Algorithms" with 12 lines becomes "algorithms 12". The file blocks count the
	// built-in kinds too.
	for (const Offering& offering : moduleOfferings())
		offers.push_back(fmt::format("{} {}", shown(String::toLowerCopy(offering.title)), offering.lines.size()));
	std::vector<std::string> dependencies = plugin.dependencies();
	for (std::string& dependency : dependencies)
		dependency = shown(dependency);

	std::string text = fmt::format("{}: {}\n", shown(module->id()), shown(plugin.description()));
	text += fmt::format("Vendor: {}\n", shown(plugin.vendorName()));
	// With version 2.1 and host version 5 this reads "Version: 2.1, for host version 5".
	text += fmt::format("Version: {}{}\n", version.empty() ? "not given" : version,
		hostVersion.empty() ? std::string() : ", for host version " + hostVersion);
	text += fmt::format("Offers: {}\n", fmt::join(offers, ", "));
	text += fmt::format("Needs: {}\n", dependencies.empty() ? "no other plug-in" : fmt::format("{}", fmt::join(dependencies, ", ")));
	// The path as given: escaped, a line break in it cannot forge a line.
	text += fmt::format("File: {}\n", Log::escapeControlCharacters(module->path()));
	text += "`kestrion list` names what it offers; `kestrion list <algorithm>` shows an algorithm's parameters;\n"
			"`kestrion <command> --help` explains a command.\n";
	if (line.verbose)
	{
		text += fmt::format("Descriptor: {}\n", shown(descriptor.text));
		for (const auto& [name, value] : descriptor.fields)
			text += fmt::format("  {}: {}\n", shown(name), shown(value));
		text += fmt::format("  words: {} {}\n", descriptor.first, descriptor.second);
	}
	std::fputs(text.c_str(), stdout);
	return ExitSuccess;
}
}
