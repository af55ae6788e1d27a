#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Kestrion::Testing
{
/// Checks every project include ("host/..." or "anatomy/..." rooted at the repository, or a
/// path relative to the including file) of the source files under `root`/host and
/// `root`/anatomy against a layer table (see Layers.txt): an include from a lower layer into a
/// higher one, a folder without a layer, and every include that closes a cycle between folders
/// are reported as "file:line: reason", sorted.
std::vector<std::string> layeringViolations(const std::filesystem::path& root, const std::string& layerTable);
}
