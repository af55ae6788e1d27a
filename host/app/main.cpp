// kestrion: the headless host application. Loads the anatomy module the way the desktop host does
// and runs its algorithms on files from the command line.
#include "host/app/CommandLine.h"
#include "host/app/Commands.h"
#include "host/app/NearestMatch.h"
#include "host/core/Log.h"
#include "host/core/WaitPolicy.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv)
{
	using namespace Kestrion;
	Threading::preferPassiveWaiting(argv);
	const char* const category = "App.Main";
	std::string error;
	const std::optional<App::CommandLine> line = App::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc), error);
	if (!line)
	{
		Log::log(Log::Error, category, error);
		std::fputs(App::usageText().c_str(), stderr);
		return App::ExitUsage;
	}
	if (line->command.empty())
	{
		if (line->help)
		{
			std::fputs(App::usageText().c_str(), stdout);
			return App::ExitSuccess;
		}
		if (argc > 1)
			Log::log(Log::Error, category, "No command given");
		std::fputs(App::usageText().c_str(), argc > 1 ? stderr : stdout);
		return App::ExitUsage;
	}
	Log::g_globalLevel = line->verbose ? Log::Detail : Log::Info;
	for (const App::Command& command : App::commands())
	{
		if (line->command != command.name)
			continue;
		if (line->help && (!command.handlesHelp || line->positional.empty()))
		{
			std::fputs(App::commandUsageText(command).c_str(), stdout);
			return App::ExitSuccess;
		}
		try
		{
			return command.run(*line);
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, category, std::string("Unexpected error: ") + e.what());
			return App::ExitAlgorithmFailed;
		}
	}
	std::vector<std::pair<std::string, std::string>> names;
	for (const App::Command& command : App::commands())
		names.emplace_back(command.name, command.name);
	const std::optional<std::string> nearest = App::nearestMatch(line->command, names);
	Log::log(Log::Error, category, "Unknown command: " + line->command + (nearest ? ". Did you mean '" + *nearest + "'?" : std::string()));
	std::fputs(App::usageText().c_str(), stderr);
	return App::ExitUsage;
}
