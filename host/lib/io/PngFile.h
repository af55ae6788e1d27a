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

/// A picture and the file it goes to.
struct Picture
{
	std::string path;
	int width = 0, height = 0;
	const std::vector<std::uint8_t>* rgba = nullptr;
};

/// Writes pictures that go together as `write` writes one, each file written whole beside its
/// path before any replaces what is there: a picture that cannot be written leaves every path
/// as it was. False with the reason logged.
bool writeAll(const std::vector<Picture>& pictures);
}
