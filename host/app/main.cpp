// kestrion: the headless host application. Loads the anatomy module the way the desktop host does
// and runs its algorithms on files from the command line.
#include "host/core/Log.h"

#include <cstdio>
#include <cstring>
#include <string>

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
	"  run <id|menu path> [--param key=value]... [--output file] <input>...\n"
	"                              run an algorithm on the input files and save its output\n"
	"\n"
	"Options:\n"
	"  --module <path>             the module library to load (default: next to this program)\n"
	"  --verbose                   log details (level 1) instead of warnings and errors only\n";
}

int main(int argc, char** argv)
{
	if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
	{
		std::fputs(usage, stdout);
		return argc < 2 ? 1 : 0;
	}
	Kestrion::Log::log(4, "kestrion", std::string("Unknown command: ") + argv[1]);
	std::fputs(usage, stderr);
	return 2;
}
