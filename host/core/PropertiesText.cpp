/*
 * Converts bools, floating-point numbers, texts and text lists to text and back; the header's
 * templates for matrices and number lists call these overloads for their elements. Readers parse
 * into a local value and assign the output only once the whole text is accepted. No state is
 * shared: a scan through a long text lives in the position that the caller of nextWord passes back
 * in.
 */
#include "host/core/PropertiesText.h"

#include <cmath>

namespace Kestrion::PropertiesText
{
bool isBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimBlanks(std::string_view text)
{
	while (!text.empty() && isBlank(text.front()))
		text.remove_prefix(1);
	while (!text.empty() && isBlank(text.back()))
		text.remove_suffix(1);
	return text;
}

// The result is a view into the given text, so it is valid only as long as that text. With "ab  c"
// and position 0 it returns "ab" and leaves position at 2; the next call skips both blanks and
// returns "c".
std::string_view nextWord(std::string_view text, std::size_t& position)
{
	std::size_t i = position;
	while (i < text.size() && isBlank(text[i]))
		++i;
	const std::size_t start = i;
	while (i < text.size() && !isBlank(text[i]))
		++i;
	position = i;
	return text.substr(start, i - start);
}


std::string write(bool value)
{
	return value ? "true" : "false";
}

namespace
{
template <typename F>
std::string writeFloating(F value)
{
	// to_chars would give "-nan" for a NaN with the sign bit; one spelling keeps texts comparable.
	if (std::isnan(value))
		return "nan";
	char buffer[64];
	const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
	return std::string(buffer, result.ptr);
}

template <typename F>
bool readFloating(std::string_view text, F& out)
{
	text = trimBlanks(text);
	// from_chars refuses a leading plus, so one is dropped here. In "+-5" it stays, which makes
	// the parse fail instead of reading -5.
	if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
		text.remove_prefix(1);
	if (text.empty())
		return false;
	F value{};
	const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
	// from_chars stops at the first character it cannot use, so "1.5x" is caught only by the end
	// check; "1e999" fails through the error code.
	if (result.ec != std::errc() || result.ptr != text.data() + text.size())
		return false;
	out = value;
	return true;
}
}

std::string write(double value)
{
	return writeFloating(value);
}

std::string write(float value)
{
	return writeFloating(value);
}

std::string write(const std::string& value)
{
	return value;
}

std::string write(const std::vector<std::string>& items)
{
	std::string text;
	for (std::size_t i = 0; i < items.size(); ++i)
	{
		if (i > 0)
			text += ", ";
		text += '"';
		for (const char c : items[i])
		{
			if (c == '"' || c == '\\')
				text += '\\';
			text += c;
		}
		text += '"';
	}
	return text;
}

bool read(std::string_view text, bool& out)
{
	const std::string_view word = trimBlanks(text);
	if (word == "true" || word == "1")
		out = true;
	else if (word == "false" || word == "0")
		out = false;
	else
		return false;
	return true;
}

bool read(std::string_view text, double& out)
{
	return readFloating(text, out);
}

bool read(std::string_view text, float& out)
{
	return readFloating(text, out);
}

bool read(std::string_view text, std::string& out)
{
	out.assign(text.data(), text.size());
	return true;
}

bool read(std::string_view text, std::vector<std::string>& out)
{
	std::vector<std::string> items;
	std::size_t i = 0;
	const auto skipBlanks = [&] {
		while (i < text.size() && isBlank(text[i]))
			++i;
	};
	skipBlanks();
	if (i == text.size())
	{
		out.clear();
		return true;
	}
	// Each pass must yield an item, so the trailing comma in "a, " fails the read as an empty bare
	// item.
	for (;;)
	{
		skipBlanks();
		std::string item;
		if (i < text.size() && text[i] == '"')
		{
			++i;
			bool closed = false;
			while (i < text.size())
			{
				char c = text[i++];
				if (c == '"')
				{
					closed = true;
					break;
				}
				if (c == '\\')
				{
					if (i == text.size())
						return false;
					// The character after a backslash is taken literally, so an escaped quote does
					// not close the item and \n gives a plain n.
					c = text[i++];
				}
				item += c;
			}
			if (!closed)
				return false;
			skipBlanks();
		}
		else
		{
			const std::size_t start = i;
			while (i < text.size() && text[i] != ',' && text[i] != '"')
				++i;
			const std::string_view bare = trimBlanks(text.substr(start, i - start));
			// A quote inside a bare item, as in a"b", is refused.
			if (bare.empty() || (i < text.size() && text[i] == '"'))
				return false;
			item.assign(bare.data(), bare.size());
		}
		items.push_back(std::move(item));
		if (i == text.size())
			break;
		if (text[i] != ',')
			return false;
		++i;
	}
	out = std::move(items);
	return true;
}

bool readNumbers(std::string_view text, std::vector<double>& out)
{
	return read(text, out);
}
}
