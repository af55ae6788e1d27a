#pragma once

// Builds zip archives byte by byte, so tests can make every kind of damaged or hostile archive
// (lying sizes, links, overlapping entries, odd names) that no well-behaved writer produces.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion::Testing
{
struct ZipEntrySpec
{
	std::string name;
	std::string data;
	bool deflate = false;
	/// Unix mode in the upper half of the external attributes (regular file by default).
	std::uint32_t mode = 0100644;
	std::uint16_t flags = 0;
	/// Overrides of what the headers declare.
	std::optional<std::uint16_t> method;
	std::optional<std::uint32_t> declaredSize;
	std::optional<std::uint32_t> crc;
	/// Point this entry's central record at the local header of entry 0.
	bool shareFirstLocalHeader = false;
	/// Deflated bytes as stored, used as they are (with `crc` and `declaredSize`) instead of `data`.
	std::optional<std::string> stored;
};

inline ZipEntrySpec zipEntry(std::string name, std::string data, bool deflate = false)
{
	ZipEntrySpec entry;
	entry.name = std::move(name);
	entry.data = std::move(data);
	entry.deflate = deflate;
	return entry;
}

inline std::string deflateRaw(const std::string& data)
{
	z_stream stream{};
	deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
	std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
	stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
	stream.avail_in = static_cast<uInt>(data.size());
	stream.next_out = reinterpret_cast<Bytef*>(out.data());
	stream.avail_out = static_cast<uInt>(out.size());
	deflate(&stream, Z_FINISH);
	out.resize(stream.total_out);
	deflateEnd(&stream);
	return out;
}

/// Raw deflate data of `head`, then `count` times the `fill` text, then `tail`, made
/// without ever holding the inflated bytes: one fully flushed piece of fill is repeated, as a
/// decompression bomb is built. `crc` and `adler` are those of the inflated bytes.
struct RepeatedDeflate
{
	std::string deflated;
	std::uint64_t inflatedSize = 0;
	std::uint32_t crc = 0;
	std::uint32_t adler = 1;
};

inline RepeatedDeflate repeatedDeflate(const std::string& head, const std::string& fill, std::uint64_t count, const std::string& tail)
{
	// Repeating nothing adds nothing.
	if (fill.empty())
		count = 0;
	// A piece holds whole repetitions of the fill, about a mebibyte of them.
	const std::size_t perPiece = std::max<std::size_t>(1, (std::size_t(1) << 20) / std::max<std::size_t>(1, fill.size()));
	std::string fillPiece;
	for (std::size_t i = 0; i < perPiece; ++i)
		fillPiece += fill;
	z_stream stream{};
	deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
	const auto deflated = [&stream](const std::string& data, int flush) {
		std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64, '\0');
		stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
		stream.avail_in = static_cast<uInt>(data.size());
		stream.next_out = reinterpret_cast<Bytef*>(out.data());
		stream.avail_out = static_cast<uInt>(out.size());
		deflate(&stream, flush);
		out.resize(out.size() - stream.avail_out);
		return out;
	};
	RepeatedDeflate result;
	const auto account = [&result](const std::string& data, std::uint64_t times) {
		const auto bytes = reinterpret_cast<const Bytef*>(data.data());
		const uLong crc = crc32(0, bytes, static_cast<uInt>(data.size()));
		const uLong adler = adler32(1, bytes, static_cast<uInt>(data.size()));
		for (std::uint64_t i = 0; i < times; ++i)
		{
			result.crc = static_cast<std::uint32_t>(crc32_combine(result.crc, crc, static_cast<z_off_t>(data.size())));
			result.adler = static_cast<std::uint32_t>(adler32_combine(result.adler, adler, static_cast<z_off_t>(data.size())));
		}
		result.inflatedSize += data.size() * times;
	};
	// After a full flush the compressor refers back to nothing, so its output for one piece of
	// fill stands for every other piece.
	result.deflated = deflated(head, Z_FULL_FLUSH);
	account(head, 1);
	if (const std::uint64_t pieces = count / perPiece; pieces > 0)
	{
		const std::string fillDeflated = deflated(fillPiece, Z_FULL_FLUSH);
		result.deflated.reserve(fillDeflated.size() * static_cast<std::size_t>(pieces));
		for (std::uint64_t i = 0; i < pieces; ++i)
			result.deflated += fillDeflated;
		account(fillPiece, pieces);
	}
	if (const std::size_t rest = static_cast<std::size_t>(count % perPiece); rest > 0)
	{
		const std::string part = fillPiece.substr(0, rest * fill.size());
		result.deflated += deflated(part, Z_FULL_FLUSH);
		account(part, 1);
	}
	result.deflated += deflated(tail, Z_FINISH);
	account(tail, 1);
	deflateEnd(&stream);
	return result;
}

/// A zip entry whose deflated data inflates to `head`, `count` × `fill` and `tail`.
inline ZipEntrySpec bombEntry(std::string name, const std::string& head, const std::string& fill, std::uint64_t count, const std::string& tail)
{
	RepeatedDeflate data = repeatedDeflate(head, fill, count, tail);
	ZipEntrySpec entry = zipEntry(std::move(name), "", true);
	entry.stored = std::move(data.deflated);
	entry.crc = data.crc;
	entry.declaredSize = static_cast<std::uint32_t>(data.inflatedSize);
	return entry;
}

/// The same as zlib data (as `compress` writes it): header, deflate data, Adler-32.
inline std::string zlibBomb(const std::string& head, const std::string& fill, std::uint64_t count, const std::string& tail, std::uint64_t& inflatedSize)
{
	const RepeatedDeflate data = repeatedDeflate(head, fill, count, tail);
	inflatedSize = data.inflatedSize;
	std::string out = "\x78\xda" + data.deflated;
	for (int shift = 24; shift >= 0; shift -= 8)
		out += static_cast<char>((data.adler >> shift) & 0xff);
	return out;
}

inline void put16(std::string& out, std::uint32_t v)
{
	out += static_cast<char>(v & 0xff);
	out += static_cast<char>((v >> 8) & 0xff);
}

inline void put32(std::string& out, std::uint32_t v)
{
	put16(out, v & 0xffff);
	put16(out, v >> 16);
}

inline std::string zipBytes(const std::vector<ZipEntrySpec>& entries)
{
	std::string out, central;
	std::vector<std::uint32_t> offsets;
	for (const ZipEntrySpec& e : entries)
	{
		const std::string stored = e.stored ? *e.stored : e.deflate ? deflateRaw(e.data) : e.data;
		const std::uint16_t method = e.method.value_or(e.deflate ? 8 : 0);
		const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
		const std::uint32_t size = e.declaredSize.value_or(static_cast<std::uint32_t>(e.data.size()));
		const auto offset = static_cast<std::uint32_t>(out.size());
		offsets.push_back(offset);
		const auto header = [&](std::string& to, bool isCentral) {
			put32(to, isCentral ? 0x02014b50 : 0x04034b50);
			if (isCentral)
				put16(to, 0x031e); // made by Unix
			put16(to, 20);
			put16(to, e.flags);
			put16(to, method);
			put16(to, 0);
			put16(to, 0x21);
			put32(to, crc);
			put32(to, static_cast<std::uint32_t>(stored.size()));
			put32(to, size);
			put16(to, static_cast<std::uint32_t>(e.name.size()));
			put16(to, 0);
			if (isCentral)
			{
				put16(to, 0);
				put16(to, 0);
				put16(to, 0);
				put32(to, e.mode << 16);
				put32(to, e.shareFirstLocalHeader && !offsets.empty() ? offsets.front() : offset);
			}
			to += e.name;
		};
		header(out, false);
		out += stored;
		header(central, true);
	}
	const auto centralOffset = static_cast<std::uint32_t>(out.size());
	out += central;
	put32(out, 0x06054b50);
	put16(out, 0);
	put16(out, 0);
	put16(out, static_cast<std::uint32_t>(entries.size()));
	put16(out, static_cast<std::uint32_t>(entries.size()));
	put32(out, static_cast<std::uint32_t>(central.size()));
	put32(out, centralOffset);
	put16(out, 0);
	return out;
}

inline void writeBytes(const std::string& path, const std::string& bytes)
{
	std::ofstream(path, std::ios::binary) << bytes;
}
}
