#include "host/app/NearestMatch.h"

#include <algorithm>
#include <cctype>

namespace Kestrion::App
{
std::string shellWord(const std::string& text)
{
	const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
		return std::isalnum(c) || c == '.' || c == '_' || c == '/' || c == '-';
	});
	if (plain)
		return text;
	// Between double quotes an interactive shell, where the word is pasted, expands '!' from its
	// history: such a word goes between single quotes, which keep every character.
	if (text.find('!') != std::string::npos)
	{
		std::string quoted = "'";
		for (char c : text)
			quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
		return quoted + "'";
	}
	std::string quoted = "\"";
	for (char c : text)
	{
		if (c == '"' || c == '\\' || c == '$' || c == '`')
			quoted += '\\';
		quoted += c;
	}
	return quoted + "\"";
}
}
