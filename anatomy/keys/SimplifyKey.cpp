#include "anatomy/keys/SimplifyKey.h"

#include <cctype>

namespace Kestrion::Keys
{
namespace
{
const std::string kPrefix = "Kestrion.";

/// Removes every occurrence of the prefix, scanning the original text once from the left (so a
/// prefix that only forms once another one is gone stays).
std::string removePrefixes(const std::string& key)
{
	std::string result;
	result.reserve(key.size());
	std::size_t from = 0;
	for (std::size_t at = key.find(kPrefix); at != std::string::npos; at = key.find(kPrefix, from))
	{
		result.append(key, from, at - from);
		from = at + kPrefix.size();
	}
	result.append(key, from, std::string::npos);
	return result;
}

// The <cctype> functions take an int that must be EOF or an unsigned char value: a plain char
// above 127 is negative on most platforms and would be undefined behaviour.
bool isUpper(char c)
{
	return std::isupper(static_cast<unsigned char>(c)) != 0;
}

char toUpper(char c)
{
	return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

char toLower(char c)
{
	return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
}

std::string simplifyKey(const std::string& key)
{
	const std::string text = removePrefixes(key);
	const std::size_t first = text.find_first_not_of(' ');
	if (first == std::string::npos)
		return text;

	std::string label;
	label.reserve(text.size() + text.size() / 2);
	label += toUpper(text[first]);
	for (std::size_t i = first + 1; i < text.size(); ++i)
	{
		const char c = text[i];
		if (c == '.')
			label += " -> ";
		else if (isUpper(c) && text[i - 1] != '.')
		{
			label += ' ';
			label += toLower(c);
		}
		else
			label += c;
	}
	return label;
}
}
