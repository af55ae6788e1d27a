#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion::Testing
{
/// Checks every project include ("host/..." or "anatomy/..." rooted at the repository, or a
/// path relative to the including file) of the source files under `root`/host and
/// `root`/anatomy against a layer table (see Layers.txt): an include from a lower layer into a
/// higher one, a folder without a layer, and every include that closes a cycle between folders
/// are reported as "file:line: reason", sorted. A listed folder placed below a listed folder that
/// holds it is reported too, as "layer table: reason": a subfolder shares its parent's layer.
std::vector<std::string> layeringViolations(const std::filesystem::path& root, const std::string& layerTable);

/// The layer (0 = lowest) a folder gets from the table: that of its longest listed prefix.
std::optional<int> layerInTable(const std::string& folder, const std::string& layerTable);
}
