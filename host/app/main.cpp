// kestrion: the headless host application. Loads the anatomy module the way the desktop host does
// and runs its algorithms on files from the command line.
#include "host/app/CommandLine.h"
#include "host/app/Commands.h"
#include "host/core/Log.h"
#include "host/core/WaitPolicy.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace
{
const char* const usage =
	"Usage: kestrion <command> [options]\n"
	"\n"
	"Commands:\n"
	"  --help                      print this text\n"
	"  info                        load the module; print its descriptor and identifier\n"
	"  list                        list the module's algorithms (id and menu path), data components,\n"
	"                              display handlers, file blocks and registration methods\n"
	"  show <file>                 print the content of a data file\n"
	"  render <file> --output out.png [--view 3d|axial|coronal|sagittal] [--size WxH] [--focus n]\n"
	"                              draw the file's collections as their display handlers show\n"
	"                              them (default 3d, 512x512); the same input gives the same bytes\n"
	"  run <id|menu path> [--param key=value]... [--output file] <input>...\n"
	"                              run an algorithm on the input files and save its output\n"
	"                              (an IO algorithm without --output imports its one input)\n"
	"\n"
	"Options:\n"
	"  --module <path>             the module library to load (default: next to this program)\n"
	"  --verbose                   log details (level 1) as well; by default progress notes,\n"
	"                              warnings and errors are logged\n"
	"\n"
	"Exit status: 0 success, 1 the algorithm failed, 2 bad command line, 3 the module cannot be\n"
	"loaded, 4 unknown algorithm or parameter, 5 unreadable or unsuitable input, 6 the output\n"
	"cannot be written.\n";
}

int main(int argc, char** argv)
{
	using namespace Kestrion;
	Threading::preferPassiveWaiting(argv);
	if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
	{
		std::fputs(usage, stdout);
		return argc < 2 ? App::ExitUsage : App::ExitSuccess;
	}
	std::string error;
	const std::optional<App::CommandLine> line = App::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc), error);
	if (!line)
	{
		Log::log(Log::Error, "kestrion", error);
		std::fputs(usage, stderr);
		return App::ExitUsage;
	}
	if (line->command.empty())
	{
		Log::log(Log::Error, "kestrion", "No command given");
		std::fputs(usage, stderr);
		return App::ExitUsage;
	}
	if (line->verbose)
		Log::g_globalLevel = Log::Detail;
	else
		Log::g_globalLevel = Log::Info;
	try
	{
		if (line->command == "info")
			return App::infoCommand(*line);
		if (line->command == "list")
			return App::listCommand(*line);
		if (line->command == "run")
			return App::runCommand(*line);
		if (line->command == "show")
			return App::showCommand(*line);
		if (line->command == "render")
			return App::renderCommand(*line);
	}
	catch (const std::exception& e)
	{
		Log::log(Log::Error, "kestrion", std::string("Unexpected error: ") + e.what());
		return App::ExitAlgorithmFailed;
	}
	Log::log(Log::Error, "kestrion", "Unknown command: " + line->command);
	std::fputs(usage, stderr);
	return App::ExitUsage;
}
