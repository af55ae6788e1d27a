/*
 * Turns the program's argument words into a command, flags, valued options and positional words in
 * one pass from left to right, and later answers which valued options were given and with what
 * value. A dashed word found in neither table of names ends the pass with a reason, as does a
 * missing value or a conflicting repeat. --module, --output and --param have fields of their own;
 * the other valued options share one list, searched by name without the dashes.
 */
#include "host/app/CommandLine.h"

#include "host/app/Commands.h"
#include "host/core/Log.h"
#include "host/core/String.h"

#include <algorithm>
#include <iterator>

namespace Kestrion::App
{
namespace
{
// A name belongs in one of these two tables: a flag refuses a value, a valued option demands one.
// In `parse`, a flag other than --verbose and --version sets `help`, so a new flag needs its own
// branch there.
const char* const flags[] = {"--verbose", "--help", "-h", "--version"};
// These names start with two dashes, since `parse` cuts two characters to get the bare name.
const char* const valued[] = {"--module", "--output", "--param", "--view", "--size", "--focus", "--frame", "--slice", "--views", "--click"};

bool isValued(const std::string& name)
{
	return std::find(std::begin(valued), std::end(valued), name) != std::end(valued);
}

std::string unknownOption(const std::string& name)
{
	std::vector<std::pair<std::string, std::string>> known;
	for (const char* option : flags)
		known.emplace_back(option, option);
	for (const char* option : valued)
		known.emplace_back(option, option);
	const std::optional<std::string> nearest = String::nearestMatch(name, known);
	return "unknown option " + name + (nearest ? ". Did you mean '" + *nearest + "'?" : std::string());
}
}

std::optional<CommandLine> CommandLine::parse(const std::vector<std::string>& arguments, std::string& error, std::string* command)
{
	CommandLine line;
	// Reads `line` at the time of the fault: "run --bogus" reports the command "run", "--bogus
	// run" an empty one.
	const auto fail = [&](std::string reason) -> std::optional<CommandLine> {
		error = std::move(reason);
		if (command)
			*command = line.command;
		return std::nullopt;
	};
	bool optionsEnded = false;
	for (std::size_t i = 0; i < arguments.size(); ++i)
	{
		const std::string& argument = arguments[i];
		// A lone "-" is a plain word, and after "--" so is whatever follows: "run -- --odd" gives
		// the positional "--odd".
		if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-")
		{
			if (line.command.empty())
				line.command = argument;
			else
				line.positional.push_back(argument);
			continue;
		}
		if (argument == "--")
		{
			optionsEnded = true;
			continue;
		}
		// "--name=value": the value in the same word, split at the first "=".
		std::string name = argument;
		std::optional<std::string> attached;
		// Words with a single dash are not split, so "-h=1" stays whole and is refused as an
		// unknown option.
		if (const std::size_t equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos)
		{
			name = argument.substr(0, equals);
			attached = argument.substr(equals + 1);
		}
		if (std::find(std::begin(flags), std::end(flags), name) != std::end(flags))
		{
			if (attached)
				return fail(name + " takes no value, got '" + argument + "'");
			if (name == "--verbose")
				line.verbose = true;
			else if (name == "--version")
				line.version = true;
			else
				line.help = true;
			continue;
		}
		if (!isValued(name))
			return fail(unknownOption(name));
		std::string value;
		if (attached)
		{
			if (attached->empty())
				return fail(name + " needs a value after '='");
			value = *attached;
		}
		else if (i + 1 < arguments.size())
		{
			// An empty word ("" in the shell) is no value either: a file, a module or a size
			// named by nothing would only be refused later, and less clearly.
			if (arguments[i + 1].empty())
				return fail(name + " needs a value, got an empty argument");
			// The word is taken as it stands, so a value may begin with a dash, as in "--slice
			// -12.5"; the increment keeps the loop from reading it again.
			value = arguments[++i];
		}
		else
			return fail(name + " needs a value");
		// One value each, but for the options that take one value per use: a second, different
		// value would leave the first unread.
		if (name != "--param" && name != "--click")
			if (const std::optional<std::string> earlier = line.valueOf(name.substr(2)); earlier && *earlier != value)
				return fail(name + " is given twice, as '" + *earlier + "' and as '" + value + "': give it once");
		if (name == "--module")
			line.module = value;
		else if (name == "--output")
			line.output = value;
		else if (name == "--param")
		{
			// The first "=" splits: "a=b=c" sets a to "b=c" and "a=" sets it to an empty text,
			// while "=b" has no key and is refused.
			const std::size_t equals = value.find('=');
			if (equals == std::string::npos || equals == 0)
				return fail("--param needs key=value, got '" + value + "'");
			const std::string key = value.substr(0, equals), setting = value.substr(equals + 1);
			// A key set twice keeps its last value only: the first would go unread.
			for (const auto& [earlierKey, earlier] : line.params)
				if (earlierKey == key && earlier != setting)
					return fail("--param " + key + " is given twice, as '" + earlier + "' and as '" + setting + "': give it once");
			line.params.emplace_back(key, setting);
		}
		else
			line.options.emplace_back(name.substr(2), value);
	}
	if (command)
		*command = line.command;
	return line;
}

std::vector<std::string> CommandLine::givenOptions() const
{
	std::vector<std::string> given;
	if (module)
		given.push_back("module");
	if (output)
		given.push_back("output");
	if (!params.empty())
		given.push_back("param");
	// A repeated option such as --click appears here once per use.
	for (const auto& [name, value] : options)
		given.push_back(name);
	return given;
}

std::optional<std::string> CommandLine::valueOf(const std::string& name) const
{
	if (name == "module")
		return module;
	if (name == "output")
		return output;
	// "param" finds nothing here, since `parse` keeps those pairs in `params` and not in
	// `options`.
	return option(name);
}

std::optional<std::string> CommandLine::option(const std::string& name) const
{
	// The search goes on after a match so that the last value wins; earlier --click texts are
	// reached through `options` itself.
	std::optional<std::string> found;
	for (const auto& [key, value] : options)
		if (key == name)
			found = value;
	return found;
}

bool takesNoArguments(const CommandLine& line)
{
	if (line.positional.empty())
		return true;
	Log::log(Log::Error, "App.CommandLine", line.command + " takes no arguments, got '" + line.positional.front() + "'");
	return false;
}
}
