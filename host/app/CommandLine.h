#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion::App
{
/// Exit statuses of `kestrion`.
enum ExitCode : int
{
	ExitSuccess = 0,
	ExitAlgorithmFailed = 1,
	ExitUsage = 2,
	ExitModule = 3,
	/// An unknown algorithm or parameter, or a value a parameter refuses.
	ExitUnknown = 4,
	ExitInput = 5,
	ExitOutput = 6
};

/// The parsed command line: a command, its options and its positional arguments.
struct CommandLine
{
	std::string command;
	std::optional<std::string> module;
	bool verbose = false;
	/// --help or -h: the command explains itself instead of running.
	bool help = false;
	std::vector<std::pair<std::string, std::string>> params;
	std::optional<std::string> output;
	/// Valued options that one command reads ("--view", "--size", "--focus"), by name without
	/// the dashes; a later one replaces an earlier one.
	std::vector<std::pair<std::string, std::string>> options;
	std::vector<std::string> positional;

	/// Options may come before or after the command; "--" ends them. Returns null with the
	/// reason in `error` for a malformed line (an option without its value, a --param without
	/// "=", an unknown option).
	static std::optional<CommandLine> parse(const std::vector<std::string>& arguments, std::string& error);

	/// The last value given for a valued option.
	std::optional<std::string> option(const std::string& name) const;
};
}
