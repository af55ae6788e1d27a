#pragma once

#include <Eigen/Core>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrion::Bench
{
/// Reads the points of a point file so that the same points can go through other tools: a PLY
/// file (ascii, binary little or big endian) whose first element is "vertex" with scalar
/// properties x, y and z, or plain text with one point per line ("x y z", further columns and
/// lines starting with '#' ignored). Every count and length is checked against the bytes at hand;
/// anything malformed or non-finite gives no points and a reason in `error`.
std::optional<std::vector<Eigen::Vector3d>> readPoints(std::string_view bytes, std::string& error);

/// Reads the file at `path` with `readPoints`; a path that is no regular file is refused.
std::optional<std::vector<Eigen::Vector3d>> readPointFile(const std::string& path, std::string& error);
}
