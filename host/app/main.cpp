// kestrion: the headless host application. Loads the anatomy module the way the desktop host does
// and runs its algorithms on files from the command line.
#include "host/app/CommandLine.h"
#include "host/app/Commands.h"
#include "host/app/NearestMatch.h"
#include "host/core/Log.h"
#include "host/core/UnfinishedFiles.h"
#include "host/core/WaitPolicy.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
const char* const category = "App.Main";

/// A command-line error: the reason, then where the usage is explained (not the whole usage,
/// which would bury the reason).
int usageError(const std::string& reason, const std::string& command)
{
	using namespace Kestrion;
	Log::log(Log::Error, category, reason);
	std::fflush(stdout);
	std::fputs(App::usagePointer(command).c_str(), stderr);
	return App::ExitUsage;
}

/// The command the line names, run; its exit status.
int execute(int argc, char** argv)
{
	using namespace Kestrion;
	std::string error, named;
	const std::optional<App::CommandLine> line = App::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc), error, &named);
	if (!line)
		return usageError(error, named);
	if (line->version)
	{
		std::fputs(App::versionText().c_str(), stdout);
		return App::ExitSuccess;
	}
	if (line->command.empty())
	{
		if (line->help || argc == 1)
		{
			std::fputs(App::usageText().c_str(), stdout);
			return line->help ? App::ExitSuccess : App::ExitUsage;
		}
		return usageError("No command given", "");
	}
	Log::g_globalLevel = line->verbose ? Log::Detail : Log::Info;
	const App::Command* command = App::findCommand(line->command);
	if (!command)
	{
		std::vector<std::pair<std::string, std::string>> names;
		for (const App::Command& each : App::commands())
			names.emplace_back(each.name, each.name);
		const std::optional<std::string> nearest = App::nearestMatch(line->command, names);
		return usageError("Unknown command: " + line->command + (nearest ? ". Did you mean '" + *nearest + "'?" : std::string()), "");
	}
	if (line->help && (!command->handlesHelp || line->positional.empty()))
	{
		std::fputs(App::commandUsageText(*command).c_str(), stdout);
		return App::ExitSuccess;
	}
	if (const std::string refused = App::refusedOption(*command, *line); !refused.empty())
		return usageError(refused, command->name);
	int status = App::ExitAlgorithmFailed;
	try
	{
		status = command->run(*line);
	}
	catch (const std::exception& e)
	{
		Log::log(Log::Error, category, std::string("Unexpected error: ") + e.what());
		return App::ExitAlgorithmFailed;
	}
	// The command logged what is wrong; the way to its usage goes last.
	if (status == App::ExitUsage)
	{
		std::fflush(stdout);
		std::fputs(App::usagePointer(command->name).c_str(), stderr);
	}
	return status;
}
}

int main(int argc, char** argv)
{
	using namespace Kestrion;
	Threading::preferPassiveWaiting(argv);
	// A write past the file size limit fails and is reported like any failed write, and an output
	// half written when the program is interrupted goes with it: nothing is left beside the output.
	std::signal(SIGXFSZ, SIG_IGN);
	Filesystem::removeUnfinishedFilesOnSignals();
	const int status = execute(argc, argv);
	// What show, list and info print is their output: a write that failed lost it.
	if (App::standardOutputWritten())
		return status;
	return status == App::ExitSuccess ? App::ExitOutput : status;
}
