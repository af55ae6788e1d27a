#pragma once

#include "host/app/CommandLine.h"

#include <string>
#include <vector>

namespace Kestrion::App
{
/// One command of `kestrion`. A new command is one row in `commands()` and a function that
/// returns the process exit status, having logged the reason for any error.
struct Command
{
	const char* name;
	/// The arguments after the name, as the usage text shows them.
	const char* arguments;
	/// What it does, in one or more lines (each ends with "\n").
	const char* description;
	int (*run)(const CommandLine& line);
	/// The valued options the command reads besides --module, by name without the dashes and
	/// separated by blanks; any other is refused before the command runs.
	const char* options = "";
	/// True when the command answers --help itself once it has its arguments; otherwise, and
	/// without arguments, `kestrion <command> --help` prints `commandUsageText`.
	bool handlesHelp = false;
	/// Lines only the command's own help shows (each ends with "\n"), or none.
	const char* more = "";
};

/// Every command, in the order the usage text lists them.
const std::vector<Command>& commands();
/// The text of `kestrion --help`.
std::string usageText();
/// The text of `kestrion <command> --help`: its usage line, what it does and the options every
/// command takes.
std::string commandUsageText(const Command& command);

/// True when the command got no positional argument; otherwise logs that it takes none.
bool takesNoArguments(const CommandLine& line);

/// The command of that name; null when there is none.
const Command* findCommand(const std::string& name);
/// Empty when the command reads every valued option the line gives; otherwise why it refuses one.
std::string refusedOption(const Command& command, const CommandLine& line);
/// The last line of a command-line error: where the usage of that command, or of all commands
/// when the command is not known, is explained.
std::string usagePointer(const std::string& command);
/// What `kestrion --version` prints.
std::string versionText();
/// Flushes standard output; false, the reason logged once, when what was printed there could not
/// all be written.
bool standardOutputWritten();

int infoCommand(const CommandLine& line);
int listCommand(const CommandLine& line);
int runCommand(const CommandLine& line);
int showCommand(const CommandLine& line);
int renderCommand(const CommandLine& line);
int snapshotCommand(const CommandLine& line);
}
