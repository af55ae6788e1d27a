#pragma once

#include <string>
#include <vector>

namespace Kestrion::Keys
{
/// Appends a copy of the text to the key-text list and returns true. It checks nothing: every
/// source file that includes AnatomyKeys.h registers all keys once while the library loads.
bool registerKey(const std::string& text);

/// The process-wide key-text list, created empty on first use. It holds every key text once per
/// including source file, in registration order, so readers must merge duplicates and must not
/// rely on the count. Filled on the loading thread before anything else runs; only read afterwards.
std::vector<std::string>& allKeys();
}
