#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrion::Keys
{
/// Longest key text taken from outside (files, forms, key lists): the prefixes of a key grow with
/// the square of its length, so longer texts are refused before anything walks them.
inline constexpr std::size_t maxKeyLength = 1024;

/// Why the text cannot become a key ("Key of N bytes is longer than the 1024 allowed"), or
/// nothing when it can.
std::optional<std::string> keyLengthError(std::string_view key);

/// The cumulative prefixes of a key: for every separator the text before it, then the whole key.
/// "Kestrion.Spine.Vertebra" gives "Kestrion", "Kestrion.Spine", "Kestrion.Spine.Vertebra"; the
/// result always has one element more than the key has separators ("" gives one empty element).
/// Its output grows with the square of the key's length: callers pass keys of at most
/// `maxKeyLength` bytes.
std::vector<std::string> keyParts(const std::string& key, char separator);
}
