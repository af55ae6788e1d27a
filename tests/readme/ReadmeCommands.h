#pragma once

// The commands of a markdown file's code blocks, as a shell would read them.

#include <string>
#include <vector>

namespace Kestrion::Testing
{
struct ReadmeCommand
{
	/// The command with its continuation lines joined ("\" and the line break dropped).
	std::string text;
	/// Where it starts, for messages: file name and line number.
	std::string place;
};

/// Every line of the file's code blocks (indented by four blanks, or between ``` fences), in
/// order, a line ending in "\" joined with the next one.
std::vector<ReadmeCommand> codeBlockCommands(const std::string& markdownPath);

/// The words the shell makes of a command: blanks separate them, double and single quotes group,
/// a backslash takes the next character as it is. Refuses (empty) what it cannot read.
std::vector<std::string> shellWords(const std::string& command);

/// The files a command names that must exist before it runs (inputs: words beginning "data/" or
/// ending in a data file's extension, and "--param" values beginning "data/") and after (the
/// values of --output and --views, either after a blank or after "=", and a shell redirection's
/// file).
struct NamedFiles
{
	std::vector<std::string> inputs;
	std::vector<std::string> outputs;
};
NamedFiles namedFiles(const std::vector<std::string>& words);
}
