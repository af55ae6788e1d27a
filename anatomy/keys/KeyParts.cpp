/*
 * Limits the length of key texts and splits them into cumulative prefixes.
 */
#include "anatomy/keys/KeyParts.h"

#include <fmt/format.h>

namespace Kestrion::Keys
{
std::optional<std::string> keyLengthError(std::string_view key)
{
	if (key.size() <= maxKeyLength)
		return std::nullopt;
	return fmt::format("Key of {} bytes is longer than the {} allowed", key.size(), maxKeyLength);
}

std::vector<std::string> keyParts(const std::string& key, char separator)
{
	std::vector<std::string> parts;
	// Empty parts count too: "a..b" gives "a", "a." and "a..b".
	for (std::size_t i = 0; i < key.size(); ++i)
		if (key[i] == separator)
			parts.push_back(key.substr(0, i));
	parts.push_back(key);
	return parts;
}
}
