#pragma once

#include <string>
#include <vector>

namespace Kestrion::Keys
{
/// The cumulative prefixes of a key: for every separator the text before it, then the whole key.
/// "Kestrion.Spine.Vertebra" gives "Kestrion", "Kestrion.Spine", "Kestrion.Spine.Vertebra"; the
/// result always has one element more than the key has separators ("" gives one empty element).
/// Key trees use it to find or create one node per prefix.
std::vector<std::string> keyParts(const std::string& key, char separator);
}
