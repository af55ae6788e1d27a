#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kestrion::PngFile
{
/// PNG bytes of an RGBA picture (8 bits per channel, rows from the top); the same picture always
/// gives the same bytes. Empty when the size does not match the pixels.
std::vector<std::uint8_t> encode(int width, int height, const std::vector<std::uint8_t>& rgba);

/// Writes the picture to a file, replacing whatever is at the path (a link included, which is
/// not followed) only once the whole file is on the disk; false with the reason logged.
bool write(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba);
}
