#include "anatomy/keys/KeyParts.h"

namespace Kestrion::Keys
{
std::vector<std::string> keyParts(const std::string& key, char separator)
{
	std::vector<std::string> parts;
	for (std::size_t i = 0; i < key.size(); ++i)
		if (key[i] == separator)
			parts.push_back(key.substr(0, i));
	parts.push_back(key);
	return parts;
}
}
