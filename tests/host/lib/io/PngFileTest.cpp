#include "host/lib/io/PngFile.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

namespace Kestrion
{
namespace
{
std::uint32_t bigEndian(const std::uint8_t* bytes)
{
	return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

struct Chunk
{
	std::string type;
	std::vector<std::uint8_t> data;
};

/// The chunks of a PNG file, each checked against its CRC; empty when the file is not well formed.
std::vector<Chunk> chunksOf(const std::vector<std::uint8_t>& png)
{
	const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin()))
		return {};
	std::vector<Chunk> chunks;
	for (std::size_t at = 8; at < png.size();)
	{
		if (png.size() - at < 12)
			return {};
		const std::uint32_t length = bigEndian(&png[at]);
		if (length > PngFile::maxChunkLength || png.size() - at - 12 < length)
			return {};
		const std::uint8_t* typeAndData = &png[at + 4];
		if (bigEndian(typeAndData + 4 + length) != crc32(crc32(0, Z_NULL, 0), typeAndData, length + 4))
			return {};
		chunks.push_back({std::string(typeAndData, typeAndData + 4), std::vector<std::uint8_t>(typeAndData + 4, typeAndData + 4 + length)});
		at += 12 + length;
	}
	return chunks;
}

TEST(PngFile, ACompressedPictureLongerThanAChunkGoesOnInFurtherIdatChunks)
{
	const int width = 37, height = 23;
	std::vector<std::uint8_t> rgba(width * height * 4);
	for (std::size_t i = 0; i < rgba.size(); ++i)
		rgba[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
	const std::vector<Chunk> whole = chunksOf(PngFile::encode(width, height, rgba));
	ASSERT_EQ(whole.size(), 3u);
	const std::vector<std::uint8_t>& packed = whole[1].data;
	ASSERT_GT(packed.size(), 100u);

	for (const std::size_t limit : {std::size_t(1), std::size_t(100), packed.size() - 1, packed.size()})
	{
		SCOPED_TRACE(limit);
		const std::vector<Chunk> chunks = chunksOf(PngFile::encode(width, height, rgba, limit));
		ASSERT_GE(chunks.size(), 3u);
		EXPECT_EQ(chunks.front().type, "IHDR");
		EXPECT_EQ(chunks.front().data, whole.front().data);
		EXPECT_EQ(chunks.back().type, "IEND");
		std::vector<std::uint8_t> joined;
		for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
		{
			EXPECT_EQ(chunks[i].type, "IDAT");
			EXPECT_LE(chunks[i].data.size(), limit);
			EXPECT_FALSE(chunks[i].data.empty());
			joined.insert(joined.end(), chunks[i].data.begin(), chunks[i].data.end());
		}
		EXPECT_EQ(chunks.size() - 2, (packed.size() + limit - 1) / limit);
		EXPECT_EQ(joined, packed);
	}
	// The rows, each after its filter byte, are the picture's.
	std::vector<std::uint8_t> raw((width * 4 + 1) * height);
	uLongf rawSize = raw.size();
	ASSERT_EQ(uncompress(raw.data(), &rawSize, packed.data(), packed.size()), Z_OK);
	ASSERT_EQ(rawSize, raw.size());
	for (int y = 0; y < height; ++y)
	{
		EXPECT_EQ(raw[y * (width * 4 + 1)], 0);
		EXPECT_TRUE(std::equal(rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4, raw.begin() + y * (width * 4 + 1) + 1));
	}
}

TEST(PngFile, AChunkLimitNoPngTakesGivesNoBytes)
{
	const std::vector<std::uint8_t> pixel = {1, 2, 3, 4};
	EXPECT_TRUE(PngFile::encode(1, 1, pixel, 0).empty());
	EXPECT_TRUE(PngFile::encode(1, 1, pixel, PngFile::maxChunkLength + 1).empty());
	EXPECT_FALSE(PngFile::encode(1, 1, pixel, PngFile::maxChunkLength).empty());
}
}
}
