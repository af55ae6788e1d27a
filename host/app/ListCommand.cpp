/*
 * Lists what is registered once the module is loaded or, when an algorithm is named, hands over to
 * that algorithm's help. Arguments are checked before the session starts, so a usage error loads
 * no library. The listing is built from the same offerings the info command counts, and is written
 * in one go at the end.
 */
#include "host/app/AlgorithmLookup.h"
#include "host/app/Commands.h"
#include "host/app/CommandSession.h"
#include "host/app/ModuleOfferings.h"
#include "host/core/Log.h"

#include <fmt/format.h>

#include <cstdio>

namespace Kestrion::App
{
int listCommand(const CommandLine& line)
{
	if (line.positional.size() > 1)
	{
		Log::log(Log::Error, "App.ListCommand", "list takes at most one algorithm, got '" + line.positional[1] + "' as well");
		return ExitUsage;
	}
	if (line.positional.empty() && !line.params.empty())
	{
		Log::log(Log::Error, "App.ListCommand",
			"--param sets what an algorithm's listing shows, and no algorithm was named: name one or leave --param out");
		return ExitUsage;
	}
	CommandSession session;
	if (const int status = session.loadModule(line); status != ExitSuccess)
		return status;

	// The lookup needs the loaded module, so an unknown name is found out here and not with the
	// argument checks above.
	if (!line.positional.empty())
	{
		const AlgorithmFactory::Descriptor* descriptor = findAlgorithm(line.positional.front());
		return descriptor ? printAlgorithmHelp(*descriptor, line, line.positional.front()) : ExitUnknown;
	}
	// Titles and items come from the loaded libraries: escaped as the log is, none of them can
	// forge a line or drive the terminal.
	std::string text;
	for (const Offering& offering : moduleOfferings())
	{
		// The number is that of the lines that follow; a kind without items still gets its title,
		// with (0).
		text += fmt::format("{} ({}):\n", Log::escapeControlCharacters(offering.title), offering.lines.size());
		for (const std::string& item : offering.lines)
			text += "  " + Log::escapeControlCharacters(item) + "\n";
	}
	text += "\n`kestrion list <id|menu path>` shows what an algorithm takes, what it leaves and its parameters;\n"
			"`kestrion run <id|menu path> <input>... --output <file>` runs it.\n";
	std::fputs(text.c_str(), stdout);
	return ExitSuccess;
}
}
