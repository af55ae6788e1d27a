#pragma once

// Small file helpers for tests that look at what was written where.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Kestrion::Testing
{
/// The whole file, bytes as they are; empty when it cannot be read.
inline std::string readFileBytes(const std::filesystem::path& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream bytes;
	bytes << in.rdbuf();
	return bytes.str();
}

/// Every file and folder below `folder`, as sorted relative paths.
inline std::vector<std::string> listing(const std::filesystem::path& folder)
{
	std::vector<std::string> names;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
		names.push_back(std::filesystem::relative(entry.path(), folder).generic_string());
	std::sort(names.begin(), names.end());
	return names;
}
}
