#include "host/core/String.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Kestrion::String
{
namespace
{
char lowerAscii(char c)
{
	return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isSpaceAscii(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimView(std::string_view text)
{
	std::size_t begin = 0;
	std::size_t end = text.size();
	while (begin < end && isSpaceAscii(text[begin]))
		++begin;
	while (end > begin && isSpaceAscii(text[end - 1]))
		--end;
	return text.substr(begin, end - begin);
}
}

std::vector<std::string> split(std::string_view text, std::string_view delimiter, int options)
{
	std::vector<std::string> parts;
	if (text.empty())
		return parts;
	auto append = [&](std::string_view part) {
		if (options & TrimParts)
			part = trimView(part);
		if (!(options & SkipEmptyParts) || !part.empty())
			parts.emplace_back(part);
	};
	if (delimiter.empty())
	{
		append(text);
		return parts;
	}
	std::size_t start = 0;
	while (true)
	{
		const std::size_t hit = text.find(delimiter, start);
		if (hit == std::string_view::npos)
		{
			append(text.substr(start));
			return parts;
		}
		append(text.substr(start, hit - start));
		start = hit + delimiter.size();
	}
}

bool iContains(std::string_view text, std::string_view what)
{
	auto it = std::search(text.begin(), text.end(), what.begin(), what.end(),
						  [](char a, char b) { return lowerAscii(a) == lowerAscii(b); });
	return it != text.end() || what.empty();
}

std::size_t replaceAll(std::string& text, std::string_view what, std::string_view with)
{
	if (what.empty())
		return 0;
	std::size_t count = 0;
	std::string out;
	std::size_t start = 0;
	while (true)
	{
		const std::size_t hit = text.find(what, start);
		if (hit == std::string::npos)
			break;
		if (count == 0)
			out.reserve(text.size());
		out.append(text, start, hit - start);
		out.append(with);
		start = hit + what.size();
		++count;
	}
	if (count > 0)
	{
		out.append(text, start, std::string::npos);
		text = std::move(out);
	}
	return count;
}

std::string replaceAllCopy(std::string_view text, std::string_view what, std::string_view with)
{
	std::string out(text);
	replaceAll(out, what, with);
	return out;
}

void toLower(std::string& text)
{
	std::transform(text.begin(), text.end(), text.begin(), lowerAscii);
}

std::string toLowerCopy(std::string_view text)
{
	std::string out(text);
	toLower(out);
	return out;
}

void trim(std::string& text)
{
	text = std::string(trimView(text));
}

std::string trimCopy(std::string_view text)
{
	return std::string(trimView(text));
}
}

namespace Kestrion::String
{
std::string number(double value, double magnitude)
{
	if (std::isnan(value))
		return "nan";
	if (std::isinf(value))
		return value > 0.0 ? "inf" : "-inf";
	const double scale = std::isfinite(magnitude) ? std::max(std::abs(magnitude), 1.0) : 1.0;
	if (std::abs(value) < 1e-9 * scale)
		return "0";
	return fmt::format("{:.6g}", value);
}
}
