/*
 * Extracts the commands from a markdown file's code blocks, splits a command into words by a small
 * part of the shell's quoting rules, and sorts the file names among those words into inputs and
 * outputs. The three steps feed one another: the joined text of a command goes to the splitter,
 * and its words go to the file search. No command is run here.
 */
#include "tests/readme/ReadmeCommands.h"

#include <filesystem>
#include <fstream>

namespace Kestrion::Testing
{
std::vector<ReadmeCommand> codeBlockCommands(const std::string& markdownPath)
{
	std::ifstream in(markdownPath);
	const std::string name = std::filesystem::path(markdownPath).filename().string();
	std::vector<ReadmeCommand> commands;
	ReadmeCommand pending;
	bool fenced = false;
	std::string line;
	for (int number = 1; std::getline(in, line); ++number)
	{
		if (line.rfind("```", 0) == 0)
		{
			// The fence line itself is no command, and whatever follows the three backquotes, such
			// as a language name, is ignored.
			fenced = !fenced;
			continue;
		}
		if (!fenced && line.rfind("    ", 0) != 0)
			continue;
		// For a line of blanks find_first_not_of gives npos, which min turns into the line's
		// length and so into an empty text.
		std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
		if (text.empty())
			continue;
		if (pending.text.empty())
			pending.place = name + ":" + std::to_string(number);
		const bool continued = text.back() == '\\';
		if (continued)
			text.pop_back();
		// Indentation is already gone while the blank before the backslash stays, so "run a \" and
		// "    b" join to "run a b".
		pending.text += text;
		if (!continued)
		{
			commands.push_back(pending);
			pending = ReadmeCommand();
		}
	}
	if (!pending.text.empty())
		commands.push_back(pending);
	return commands;
}

std::vector<std::string> shellWords(const std::string& command)
{
	std::vector<std::string> words;
	std::string word;
	// Kept apart from the word's text so that an empty pair of quotes still yields an empty word.
	bool inWord = false;
	char quote = 0;
	for (std::size_t i = 0; i < command.size(); ++i)
	{
		const char c = command[i];
		if (c == '\\' && quote != '\'')
		{
			if (++i == command.size())
				return {};
			// Inside double quotes a backslash escapes only what the shell would expand or end.
			if (quote == '"' && std::string("\"\\$`").find(command[i]) == std::string::npos)
				word += c;
			word += command[i];
			inWord = true;
			continue;
		}
		if (quote)
		{
			if (c == quote)
				quote = 0;
			else
				word += c;
			continue;
		}
		if (c == '"' || c == '\'')
		{
			quote = c;
			inWord = true;
		}
		else if (c == ' ' || c == '\t')
		{
			if (inWord)
				words.push_back(word);
			word.clear();
			inWord = false;
		}
		else
		{
			word += c;
			inWord = true;
		}
	}
	if (quote)
		return {};
	if (inWord)
		words.push_back(word);
	return words;
}

namespace
{
bool endsWith(const std::string& text, const std::string& end)
{
	return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool namesDataFile(const std::string& word)
{
	if (word == "data" || word.rfind("data/", 0) == 0)
		return true;
	// The equals sign rules out settings such as "name=x.txt", which are not file names as they
	// stand.
	for (const char* extension : {".kvx", ".nii", ".zip", ".stl", ".ply", ".txt", ".png"})
		if (endsWith(word, extension) && word.find('=') == std::string::npos)
			return true;
	return false;
}
}

NamedFiles namedFiles(const std::vector<std::string>& words)
{
	NamedFiles files;
	// Word 0 is the program. An option that takes a value moves i past it, so an output is not
	// counted as an input as well.
	for (std::size_t i = 1; i < words.size(); ++i)
	{
		const std::string& word = words[i];
		if ((word == "--output" || word == "--views" || word == ">") && i + 1 < words.size())
			files.outputs.push_back(words[++i]);
		else if (word.rfind("--output=", 0) == 0 || word.rfind("--views=", 0) == 0)
			files.outputs.push_back(word.substr(word.find('=') + 1));
		else if (word == "--param" && i + 1 < words.size())
		{
			const std::string& setting = words[++i];
			const std::size_t equals = setting.find('=');
			if (equals != std::string::npos && setting.compare(equals + 1, 5, "data/") == 0)
				files.inputs.push_back(setting.substr(equals + 1));
		}
		else if (word.rfind("--", 0) != 0 && namesDataFile(word))
			files.inputs.push_back(word);
	}
	return files;
}
}
