/*
 * Holds the table of commands and derives from it the help texts, the lookup by name and the check
 * of the options given. The lookup returns a pointer into the table, which is built once and then
 * stays unchanged, so the pointer holds while the program runs. The option check compares the
 * table's bare option names with those from `CommandLine::givenOptions`, so both must be spelled
 * without dashes. A separate function tells whether the printed text reached standard output.
 */
#include "host/app/Commands.h"

#include "host/core/Log.h"
#include "host/core/String.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Kestrion::App
{
const std::vector<Command>& commands()
{
	// Members left out at the end of a row take the defaults in `Command`. They are filled by
	// position, so a row that sets `more`, like show, must also spell out `options` and
	// `handlesHelp`.
	static const std::vector<Command> table = {
		{"info", "", "what the module is and what it offers (--verbose: its raw descriptor too)\n", &infoCommand},
		{"list", "[<id|menu path>]",
			"the module's algorithms (id and menu path), data components, display handlers, file\n"
			"blocks and registration methods; with an algorithm, what it takes and every parameter\n",
			&listCommand, "param"},
		{"show", "<file>",
			"print the content of a data file: each collection's structures and stores, each image\n"
			"set's modality, frame sizes, spacing and pixel type, and a label map's labels\n",
			&showCommand, "", false, "A folder is refused: show prints one file.\n"},
		{"render", "<file> --output out.png [--view 3d|axial|coronal|sagittal] [--slice mm] [--size WxH] [--focus n] [--frame n]",
			"draw the file's collections and sets as their display handlers show them (default 3d,\n"
			"512x512; a set shows frame n, else its focused frame, else the first); a slice view cuts\n"
			"at --slice mm along its axis (axial z, coronal y, sagittal x), else through the focused\n"
			"structure, else where most of the data lies; fails when nothing is drawn or a part of\n"
			"it cannot be; the same input gives the same bytes. The picture carries the view's name\n"
			"and the patient's directions (L/R, A/P, S/I at a slice's edges, the axes in 3d)\n",
			&renderCommand, "output view slice size focus frame"},
		{"snapshot",
			"<id|menu path> <input>... [--param key=value]... [--focus n] [--click text]... --output panel.png [--views views.png "
			"[--size WxH]]",
			"open the algorithm's controller on the inputs, shown in a 2D and a 3D view, press the\n"
			"buttons named, save the panel and the views; --focus n focuses structure n of the first\n"
			"input collection first. The 2D view shows the first 2D image, else an axial cut where render\n"
			"makes it; both views are --size and carry their names and the patient's directions\n",
			&snapshotCommand, "param focus click output views size"},
		{"run", "<id|menu path> [--param key=value]... [--focus n] [--output file] <input>...",
			"run an algorithm on the input files and save what it leaves with --output (its output,\n"
			"or the inputs it changed in place); an IO algorithm without --output imports its one\n"
			"input; --focus n focuses structure n of the first input collection; with --help, list\n"
			"the algorithm's parameters instead\n",
			&runCommand, "param focus output", true,
			"`kestrion list` names the algorithms by id and menu path; `kestrion run <id|menu path> --help`\n"
			"(or `kestrion list <id|menu path>`) shows what one takes, what it leaves and its parameters.\n"},
	};
	return table;
}

namespace
{
/// The options and exit statuses every command shares, after a blank line.
std::string commonOptionsText()
{
	// The numbers listed here must agree with `ExitCode`, and the option names with what
	// `CommandLine::parse` accepts.
	return "\n"
		   "Options:\n"
		   "  --module <path>             the module library to load (default: next to this program)\n"
		   "  --verbose                   log details as well; by default progress notes, warnings\n"
		   "                              and errors are logged\n"
		   "A valued option takes the next argument or what follows '=' (--output=x, --param=key=value).\n"
		   "\n"
		   "Exit status: 0 success, 1 the algorithm failed, 2 bad command line, 3 the module cannot be\n"
		   "loaded, 4 unknown algorithm or parameter or a refused value, 5 unreadable or unsuitable\n"
		   "input, 6 the output cannot be written.\n";
}
}

std::string usageText()
{
	std::string text = "Usage: kestrion <command> [options]\n\nCommands:\n  --help                      print this text\n"
					   "  --version                   print the program's version\n";
	for (const Command& command : commands())
	{
		const std::string head = fmt::format("  {} {}", command.name, command.arguments);
		std::string description = command.description;
		// The first line of the description stands beside short heads, the others below.
		const std::string indent(30, ' ');
		std::string lines;
		for (std::size_t start = 0; start < description.size();)
		{
			// Without a last "\n", `end` is npos: `substr` then stops at the end of the text, and
			// `start` is set to the size, which ends the loop.
			const std::size_t end = description.find('\n', start);
			lines += indent + description.substr(start, end - start) + "\n";
			start = end == std::string::npos ? description.size() : end + 1;
		}
		if (head.size() < indent.size())
			text += head + lines.substr(head.size());
		else
			text += head + "\n" + lines;
	}
	return text + commonOptionsText();
}

std::string commandUsageText(const Command& command)
{
	// The blank is added only before arguments, so the line for info ends right after its name.
	std::string text = fmt::format("Usage: kestrion {}{}{}\n\n", command.name, *command.arguments ? " " : "", command.arguments);
	std::string description = command.description;
	for (std::size_t start = 0; start < description.size();)
	{
		const std::size_t end = description.find('\n', start);
		text += "  " + description.substr(start, end - start) + "\n";
		start = end == std::string::npos ? description.size() : end + 1;
	}
	// A command without extra lines has an empty text here, not null, so its first character
	// decides.
	if (*command.more)
		text += std::string("\n") + command.more;
	return text + commonOptionsText() + "\n`kestrion --help` lists every command.\n";
}

const Command* findCommand(const std::string& name)
{
	// The whole name must match, case included; an empty name, from a line without a command,
	// finds nothing.
	for (const Command& command : commands())
		if (name == command.name)
			return &command;
	return nullptr;
}

std::string refusedOption(const Command& command, const CommandLine& line)
{
	// An empty column gives an empty list, so info, given "--size 64x64", answers "info does not
	// take --size".
	const std::vector<std::string> taken = String::split(command.options, " ", String::SkipEmptyParts);
	// --module is let through because the table does not list it for any command. The first
	// refusal follows the order of `givenOptions`, not the order typed: an unwanted --output is
	// named before an unwanted --param.
	for (const std::string& given : line.givenOptions())
		if (given != "module" && std::find(taken.begin(), taken.end(), given) == taken.end())
			return fmt::format("{} does not take --{}", command.name, given);
	return {};
}

std::string usagePointer(const std::string& command)
{
	// A missing or misspelt command has no help of its own, so it gets the general pointer.
	if (findCommand(command))
		return fmt::format("`kestrion {} --help` shows how to use {}.\n", command, command);
	return "`kestrion --help` lists the commands.\n";
}

std::string versionText()
{
	// KESTRION_VERSION must be a string literal, since the three pieces are joined at compile
	// time.
	return "kestrion " KESTRION_VERSION "\n";
}

bool standardOutputWritten()
{
	static bool reported = false;
	// Cleared first, so that a value found after a failed flush does not come from some earlier
	// call.
	errno = 0;
	// `ferror` also catches a print that failed before this call: the mark stays on the stream
	// even when nothing is left to flush, so later calls return false as well.
	if (std::fflush(stdout) == 0 && !std::ferror(stdout))
		return true;
	// The first failed flush knows why; a later one of the same stream does not.
	if (!std::exchange(reported, true))
		Log::log(Log::Error, "App.Main", std::string("Cannot write to standard output: ") + (errno != 0 ? std::strerror(errno) : "a write failed"));
	return false;
}
}
