#pragma once

#include "host/lib/io/KestrionFileFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kestrion::Fuzz
{
/// Recomputes the checksums of the native data file that starts at `begin`, nested files first,
/// so that a mutated input reaches the block readers behind the checksums; returns where the
/// file's walk stopped.
inline std::size_t resealKestrionFile(std::vector<char>& bytes, std::size_t begin = 0, int depth = 0)
{
	using namespace KestrionFileFormat;
	auto* data = reinterpret_cast<unsigned char*>(bytes.data());
	if (depth > 8 || bytes.size() - begin < fileHeaderSize)
		return bytes.size();
	storeU32(data + begin + 12, static_cast<std::uint32_t>(checksum(data + begin, 12)));
	std::size_t offset = begin + fileHeaderSize;
	while (bytes.size() - offset >= blockHeaderSize)
	{
		unsigned char* header = data + offset;
		const std::uint64_t length = loadU64(header + 16);
		const std::size_t payload = offset + blockHeaderSize;
		if (length > bytes.size() - payload)
			break;
		if (loadU32(header + 8) & NestedFile)
			resealKestrionFile(bytes, payload, depth + 1);
		else
			storeU64(header + 32, checksum(data + payload, static_cast<std::size_t>(length)));
		storeU64(header + 40, checksum(header, 40));
		offset = payload + static_cast<std::size_t>(length);
		if (loadU32(header) == EndBlock)
			break;
	}
	return offset;
}
}
