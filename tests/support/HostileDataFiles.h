#pragma once

// Native data files that no writer of the platform makes, built block by block: blocks that claim
// or inflate to more than any file may hold, and image frames that declare what no image holds.

#include "host/core/ByteBuffer.h"
#include "host/core/Properties.h"
#include "host/lib/image/PixelType.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/PropertiesBinary.h"
#include "tests/support/ZipBytes.h"

#include <Eigen/Core>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Kestrion::Testing
{
struct RawBlock
{
	std::uint32_t type = 0;
	std::uint32_t version = 1;
	/// The payload as stored; `rawLength` is what it inflates to when `compressed`.
	std::string payload;
	bool compressed = false;
	std::uint64_t rawLength = 0;
};

/// A file of these blocks, with correct checksums, each object block after a record of its own.
inline std::string dataFileOfBlocks(const std::vector<RawBlock>& blocks)
{
	using namespace KestrionFileFormat;
	std::string out(fileHeaderSize, '\0');
	writeFileHeader(reinterpret_cast<unsigned char*>(out.data()));
	const auto append = [&out](const RawBlock& block) {
		BlockHeader header;
		header.type = block.type;
		header.version = block.version;
		header.flags = block.compressed ? std::uint32_t(Compressed) : 0u;
		header.storedLength = block.payload.size();
		header.rawLength = block.compressed ? block.rawLength : block.payload.size();
		header.payloadChecksum = checksum(block.payload.data(), block.payload.size());
		unsigned char bytes[blockHeaderSize];
		encodeBlockHeader(header, bytes);
		out.append(reinterpret_cast<const char*>(bytes), blockHeaderSize);
		out += block.payload;
	};
	ByteBuffer record;
	std::string error;
	PropertiesBinary::write(Properties(), record, error);
	for (const RawBlock& block : blocks)
	{
		if (block.type != PropertiesBlock)
			append({DataInfoBlock, 1, record.toString()});
		append(block);
	}
	append({EndBlock, 0, {}});
	return out;
}

/// A file whose properties block is `inflatedBytes` of blanks deflated: about a thousandth of that
/// on the disk.
inline std::string propertiesBombFile(std::uint64_t inflatedBytes)
{
	RawBlock block;
	block.type = KestrionFileFormat::PropertiesBlock;
	block.compressed = true;
	block.payload = zlibBomb("", " ", inflatedBytes, "", block.rawLength);
	return dataFileOfBlocks({block});
}

/// A file whose properties block inflates to a root of `count` empty sub-blocks, 16 bytes each
/// (their name's length, and no attributes, parameters or sub-blocks of their own): about a
/// thousandth of that on the disk.
inline std::string propertiesNodeBombFile(std::uint32_t count)
{
	std::string root(16, '\0');
	const std::uint32_t blocks = count;
	std::memcpy(root.data() + 12, &blocks, sizeof blocks);
	RawBlock block;
	block.type = KestrionFileFormat::PropertiesBlock;
	block.compressed = true;
	block.payload = zlibBomb(root, std::string(16, '\0'), count, "", block.rawLength);
	return dataFileOfBlocks({block});
}

template <typename T>
void putValue(std::string& out, const T& value)
{
	out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

/// A file of one image set with one frame of that descriptor, followed by `voxels` (their byte
/// count first, as the image set block keeps them).
inline std::string imageFrameFile(PixelType type, int x, int y, int z, int channels, const std::string& voxels)
{
	std::string payload;
	putValue(payload, std::uint32_t(1));   // frames
	putValue(payload, std::uint32_t(0));   // modality
	putValue(payload, std::int32_t(-1));   // focus
	putValue(payload, std::uint32_t(0));   // selected frames
	putValue(payload, pixelTypeCode(type));
	for (const std::int32_t n : {x, y, z, channels})
		putValue(payload, n);
	putValue(payload, std::uint32_t(1));  // metric
	for (const double spacing : {1.0, 1.0, 1.0})
		putValue(payload, spacing);
	putValue(payload, 0.0);  // shift
	putValue(payload, 1.0);  // scale
	const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
	payload.append(reinterpret_cast<const char*>(identity.data()), sizeof(double) * 16);
	putValue(payload, static_cast<std::uint64_t>(voxels.size()));
	payload += voxels;
	putValue(payload, std::uint32_t(0));  // no mask
	return dataFileOfBlocks({{KestrionFileFormat::ImageSetBlock, 2, payload}});
}
}
