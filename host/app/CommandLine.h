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
	/// --version: the program says which it is instead of running a command.
	bool version = false;
	std::vector<std::pair<std::string, std::string>> params;
	std::optional<std::string> output;
	/// Valued options that one command reads ("--view", "--size", "--focus"), by name without
	/// the dashes; each once but "--click", which may be given for several buttons.
	std::vector<std::pair<std::string, std::string>> options;
	std::vector<std::string> positional;

	/// Options may come before or after the command; "--" ends them. A valued option takes its
	/// value from the next argument or after "=" in the same one ("--output=x", "--param=k=v").
	/// Returns null with the reason in `error` for a malformed line (an option without its value or
	/// with an empty one, an option but --click, or a --param key, given twice with different values,
	/// a --param without "=", a value given to a flag, an unknown option);
	/// `command`, when given, receives the command named before the fault, if any.
	static std::optional<CommandLine> parse(const std::vector<std::string>& arguments, std::string& error,
		std::string* command = nullptr);

	/// The names, without the dashes, of the valued options given: "module", "output", "param"
	/// (each once) and those of `options`.
	std::vector<std::string> givenOptions() const;

	/// The last value given for a valued option.
	std::optional<std::string> option(const std::string& name) const;
	/// The value of any valued option but --param, by name without the dashes ("module",
	/// "output", "size").
	std::optional<std::string> valueOf(const std::string& name) const;
};
}
