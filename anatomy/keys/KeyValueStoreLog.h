#pragma once

#include <string>

/// The store's messages, composed only when the logger admits them. Category
/// "AnatomyPlugin.KeyValueStore".
namespace Kestrion::KeyValueStoreLog
{
/// Level 4, the text as given.
void error(const char* text);
/// Level 4, prefix + key + suffix.
void errorWithKey(const char* prefix, const std::string& key, const char* suffix);
/// Level 3, prefix + key.
void warningWithKey(const char* prefix, const std::string& key);
/// Level 4, "Failed to convert entries: singular owner matrix".
void singularOwner();
}
