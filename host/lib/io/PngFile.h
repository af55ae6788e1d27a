#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kestrion::PngFile
{
/// The most bytes a chunk of a PNG file may hold.
constexpr std::size_t maxChunkLength = 0x7FFFFFFF;

/// PNG bytes of an RGBA picture (8 bits per channel, rows from the top); the same picture always
/// gives the same bytes. The compressed picture goes in IDAT chunks of at most `idatLength`
/// bytes each (1 to `maxChunkLength`). Empty when the size does not match the pixels.
std::vector<std::uint8_t> encode(int width, int height, const std::vector<std::uint8_t>& rgba, std::size_t idatLength = maxChunkLength);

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
