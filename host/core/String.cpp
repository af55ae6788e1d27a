/*
 * Works on text byte by byte, formats numbers for display and finds the closest name to a mistyped
 * one. Lower-casing and replacing copies run the in-place versions on a new string, and both trims
 * share one view-based helper. The name search lowers both sides before filling an edit-distance
 * table. No state is kept between calls.
 */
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
	// Trimming comes before the emptiness test, so with both options "a, ,b" at "," gives only "a"
	// and "b".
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
			// After a trailing delimiter start equals the text's size, which substr accepts: "a:"
			// at ":" ends with an empty part.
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
	// Searching for nothing in an empty text returns begin, which is also end, so the empty case
	// needs its own test.
	return it != text.end() || what.empty();
}

std::size_t replaceAll(std::string& text, std::string_view what, std::string_view with)
{
	// An empty pattern would be found at the same place forever, since start would not advance.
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
		// The text stays untouched until here, so the searches always run on the original
		// characters and inserted ones are never matched.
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
	// The view points into text itself, so a separate string is built before the assignment
	// overwrites it.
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
	// The scale is never below 1, and a NaN or infinite magnitude counts as 1. With a magnitude of
	// 1e6 the limit below is 0.001, so 0.0005 is written as 0.
	const double scale = std::isfinite(magnitude) ? std::max(std::abs(magnitude), 1.0) : 1.0;
	if (std::abs(value) < 1e-9 * scale)
		return "0";
	return fmt::format("{:.6g}", value);
}

namespace
{
/// Insertions, deletions, substitutions and swaps of neighbours, one step each.
std::size_t editDistance(const std::string& a, const std::string& b)
{
	// d[i][j] is the cost of turning the first i characters of a into the first j of b; row and
	// column 0 stand for an empty prefix.
	std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
	for (std::size_t i = 0; i <= a.size(); ++i)
		d[i][0] = i;
	for (std::size_t j = 0; j <= b.size(); ++j)
		d[0][j] = j;
	for (std::size_t i = 1; i <= a.size(); ++i)
		for (std::size_t j = 1; j <= b.size(); ++j)
		{
			d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
			// Swapped neighbours cost one step instead of two substitutions: "ab" to "ba" gives 1.
			if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
				d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
		}
	return d[a.size()][b.size()];
}
}

std::optional<std::string> nearestMatch(const std::string& wanted, const std::vector<std::pair<std::string, std::string>>& candidates)
{
	const std::string lowered = toLowerCopy(wanted);
	// Up to a third of the name may be wrong; a name of three letters or more that a candidate
	// holds whole counts as close.
	const std::size_t limit = std::max<std::size_t>(1, lowered.size() / 3);
	std::optional<std::string> best;
	std::size_t bestDistance = 0;
	for (const auto& [text, suggestion] : candidates)
	{
		const std::string candidate = toLowerCopy(text);
		std::size_t distance = editDistance(lowered, candidate);
		// For "width" the limit is 5 / 3 = 1. "line width" is 5 steps away but holds the name
		// whole, so it stays in the running with distance 5.
		if (distance > limit && !(lowered.size() >= 3 && candidate.find(lowered) != std::string::npos))
			continue;
		// The strict comparison keeps the earlier candidate when distances are equal.
		if (!best || distance < bestDistance)
		{
			best = suggestion;
			bestDistance = distance;
		}
	}
	return best;
}
}
