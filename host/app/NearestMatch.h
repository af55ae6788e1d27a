#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion::App
{
/// The candidate a mistyped name most likely meant: the one at the smallest edit distance
/// (letter case ignored), or one that holds the whole name; none when nothing is close. Each
/// candidate is the text compared and the text suggested for it.
std::optional<std::string> nearestMatch(const std::string& wanted, const std::vector<std::pair<std::string, std::string>>& candidates);

/// The argument as a user types it in a shell: quoted when it holds anything but letters,
/// digits and "._/-".
std::string shellWord(const std::string& text);
}
