#include "host/lib/io/PngFile.h"

#include "host/core/Log.h"
#include "host/lib/io/KestrionFileBytes.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

namespace Kestrion::PngFile
{
namespace
{
/// The file a path writes: its folder resolved, the name itself not (a link there is replaced,
/// never followed).
std::filesystem::path fileWritten(const std::string& path)
{
	std::error_code code;
	const std::filesystem::path absolute = std::filesystem::absolute(path, code);
	const std::filesystem::path folder = std::filesystem::weakly_canonical(absolute.parent_path(), code);
	return (code ? absolute.parent_path().lexically_normal() : folder) / absolute.filename();
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<std::uint8_t>(value >> shift));
}

/// A chunk of `count` bytes from `data`, which holds at most `maxChunkLength`.
void appendChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t count)
{
	appendBigEndian(out, static_cast<std::uint32_t>(count));
	const std::size_t typeAt = out.size();
	out.insert(out.end(), type, type + 4);
	out.insert(out.end(), data, data + count);
	const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), out.data() + typeAt, count + 4);
	appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

void appendChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data)
{
	appendChunk(out, type, data.data(), data.size());
}
}

std::vector<std::uint8_t> encode(int width, int height, const std::vector<std::uint8_t>& rgba, std::size_t idatLength)
{
	if (idatLength < 1 || idatLength > maxChunkLength || width < 1 || height < 1 ||
		rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
		return {};
	// Each row starts with its filter type, 0 (none).
	const std::size_t row = static_cast<std::size_t>(width) * 4;
	std::vector<std::uint8_t> raw;
	raw.reserve((row + 1) * static_cast<std::size_t>(height));
	for (int y = 0; y < height; ++y)
	{
		raw.push_back(0);
		raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y)),
			rgba.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y + 1)));
	}
	uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
	std::vector<std::uint8_t> packed(packedSize);
	if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
		return {};
	packed.resize(packedSize);

	std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	std::vector<std::uint8_t> header;
	appendBigEndian(header, static_cast<std::uint32_t>(width));
	appendBigEndian(header, static_cast<std::uint32_t>(height));
	header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
	appendChunk(out, "IHDR", header);
	// A chunk's length field takes 2^31 - 1 bytes at most: a larger picture goes on in further
	// IDAT chunks, which readers join.
	for (std::size_t at = 0; at < packed.size(); at += idatLength)
		appendChunk(out, "IDAT", packed.data() + at, std::min(idatLength, packed.size() - at));
	appendChunk(out, "IEND", {});
	return out;
}

bool write(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba)
{
	return writeAll({{path, width, height, &rgba}});
}

bool writeAll(const std::vector<Picture>& pictures)
{
	// Written beside the target and renamed over it, as every file of the platform is: a link at
	// the path is replaced, never followed, and a failed write leaves a former file intact.
	std::vector<std::unique_ptr<FileSink>> sinks;
	const auto failed = [](const std::string& path, const std::string& why) {
		Log::log(Log::Error, "Lib.PngFile", "Failed to write the picture to '" + path + "': " + why);
		return false;
	};
	// A later picture would replace an earlier one of the same file: the run would lose it.
	std::set<std::filesystem::path> files;
	for (const Picture& picture : pictures)
		if (!files.insert(fileWritten(picture.path)).second)
			return failed(picture.path, "an earlier picture goes to that file");
	for (const Picture& picture : pictures)
	{
		const std::vector<std::uint8_t> bytes = encode(picture.width, picture.height, *picture.rgba);
		if (bytes.empty())
		{
			Log::logf(Log::Error, "Lib.PngFile", "Failed to encode a picture of {} x {} pixels from {} bytes", picture.width, picture.height,
				picture.rgba->size());
			return false;
		}
		std::string error;
		std::unique_ptr<FileSink> sink = FileSink::create(picture.path, error);
		if (!sink)
			return failed(picture.path, error);
		if (!sink->write(bytes.data(), bytes.size()) || !sink->finish())
			return failed(picture.path, sink->error());
		sinks.push_back(std::move(sink));
	}
	std::vector<FileSink*> together;
	for (const std::unique_ptr<FileSink>& sink : sinks)
		together.push_back(sink.get());
	if (std::size_t which = 0; !FileSink::commitTogether(together, which))
		return failed(pictures[which].path, sinks[which]->error());
	return true;
}
}
