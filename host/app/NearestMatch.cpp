#include "host/app/NearestMatch.h"

#include "host/core/String.h"

#include <algorithm>
#include <cctype>

namespace Kestrion::App
{
namespace
{
/// Insertions, deletions, substitutions and swaps of neighbours, one step each.
std::size_t editDistance(const std::string& a, const std::string& b)
{
	std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
	for (std::size_t i = 0; i <= a.size(); ++i)
		d[i][0] = i;
	for (std::size_t j = 0; j <= b.size(); ++j)
		d[0][j] = j;
	for (std::size_t i = 1; i <= a.size(); ++i)
		for (std::size_t j = 1; j <= b.size(); ++j)
		{
			d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
			if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
				d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
		}
	return d[a.size()][b.size()];
}
}

std::optional<std::string> nearestMatch(const std::string& wanted, const std::vector<std::pair<std::string, std::string>>& candidates)
{
	const std::string lowered = String::toLowerCopy(wanted);
	// Up to a third of the name may be wrong; a name of three letters or more that a candidate
	// holds whole counts as close.
	const std::size_t limit = std::max<std::size_t>(1, lowered.size() / 3);
	std::optional<std::string> best;
	std::size_t bestDistance = 0;
	for (const auto& [text, suggestion] : candidates)
	{
		const std::string candidate = String::toLowerCopy(text);
		std::size_t distance = editDistance(lowered, candidate);
		if (distance > limit && !(lowered.size() >= 3 && candidate.find(lowered) != std::string::npos))
			continue;
		if (!best || distance < bestDistance)
		{
			best = suggestion;
			bestDistance = distance;
		}
	}
	return best;
}

std::string shellWord(const std::string& text)
{
	const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
		return std::isalnum(c) || c == '.' || c == '_' || c == '/' || c == '-';
	});
	if (plain)
		return text;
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
