/*
 * Checks how pictures become PNG bytes and how a group of them replaces files on disk. The
 * encoding tests cut the encoder's output into chunks with a small parser of their own, so that
 * wrong framing or a wrong CRC shows up as an empty chunk list. The writing tests put known text
 * in a temporary folder, hand one-pixel pictures to PngFile::writeAll and then compare file
 * contents, folder listing and logged errors. Between them they pin one rule: the pictures of a
 * call replace their files together or not at all, and no extra names stay in the folder.
 */
#include "host/core/TemporaryDirectory.h"
#include "host/core/UnfinishedFiles.h"
#include "host/lib/io/PngFile.h"
#include "tests/support/Files.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SignalAfterCall.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace Kestrion
{
namespace
{
std::uint32_t bigEndian(const std::uint8_t* bytes)
{
	// The casts come before the shifts because a byte is promoted to a signed int, which a value
	// of 0x80 or more shifted by 24 would overflow.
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
	// The size is tested first, since std::equal would otherwise read past the end of a shorter
	// input.
	if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin()))
		return {};
	std::vector<Chunk> chunks;
	for (std::size_t at = 8; at < png.size();)
	{
		// Twelve bytes frame even an empty chunk: four of length, four of type and four of CRC.
		if (png.size() - at < 12)
			return {};
		const std::uint32_t length = bigEndian(&png[at]);
		// The remaining size is reduced by the 12 already known to be there, so the comparison
		// cannot wrap, as adding a hostile length to the position might.
		if (length > PngFile::maxChunkLength || png.size() - at - 12 < length)
			return {};
		const std::uint8_t* typeAndData = &png[at + 4];
		// The CRC covers the type and the data but not the length, hence length + 4 bytes starting
		// at the type.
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
	// The multiplier scatters the values so that they compress badly, leaving enough packed bytes
	// to split.
	for (std::size_t i = 0; i < rgba.size(); ++i)
		rgba[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
	const std::vector<Chunk> whole = chunksOf(PngFile::encode(width, height, rgba));
	// Without a limit argument the picture fits one IDAT between IHDR and IEND, so the middle
	// chunk is the entire zlib stream to compare with.
	ASSERT_EQ(whole.size(), 3u);
	const std::vector<std::uint8_t>& packed = whole[1].data;
	ASSERT_GT(packed.size(), 100u);

	// One byte a chunk, several chunks, a last chunk of a single byte, and an exact fit that must
	// not add an empty chunk.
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
		// The quotient rounded up: 250 packed bytes with a limit of 100 would need (250 + 99) /
		// 100 = 3 chunks.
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
		// Filter type 0 leaves a row as it is, so the bytes after it compare directly. A row takes
		// 37 * 4 + 1 = 149 bytes here.
		EXPECT_EQ(raw[y * (width * 4 + 1)], 0);
		EXPECT_TRUE(std::equal(rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4, raw.begin() + y * (width * 4 + 1) + 1));
	}
}

TEST(PngFile, AChunkLimitNoPngTakesGivesNoBytes)
{
	const std::vector<std::uint8_t> pixel = {1, 2, 3, 4};
	EXPECT_TRUE(PngFile::encode(1, 1, pixel, 0).empty());
	// The bounds are exact: one above the maximum is refused, while the maximum itself passes
	// below although the picture is far smaller.
	EXPECT_TRUE(PngFile::encode(1, 1, pixel, PngFile::maxChunkLength + 1).empty());
	EXPECT_FALSE(PngFile::encode(1, 1, pixel, PngFile::maxChunkLength).empty());
}

/// Makes a file immutable for as long as the object lives (the superuser on a file system that
/// keeps the attribute): renaming over it then fails.
class Immutable
{
public:
	explicit Immutable(std::string path)
		: m_path(std::move(path))
		, m_set(std::system(("chattr +i '" + m_path + "' 2>/dev/null").c_str()) == 0)
	{
	}
	// The attribute is cleared only if it was set here. An object must be destroyed before the
	// folder holding its file, or the folder could not be removed.
	~Immutable()
	{
		if (m_set)
			std::system(("chattr -i '" + m_path + "'").c_str());
	}
	bool set() const { return m_set; }

private:
	// Declared before m_set, whose initialiser builds its command from this path.
	std::string m_path;
	bool m_set;
};

/// Gives the file as many further names (in `folder`) as its file system allows, so that it takes
/// no hard link more; false where no such limit is in reach.
bool takesNoFurtherLink(const std::string& file, const std::string& folder)
{
	// The count lies above the 65000 names ext4 allows a file. Any error other than EMLINK, such
	// as a folder on another file system, counts as no limit found.
	for (int i = 0; i < 70000; ++i)
		if (::link(file.c_str(), (folder + "/" + std::to_string(i)).c_str()) != 0)
			return errno == EMLINK;
	return false;
}

std::set<std::string> namesIn(const std::string& folder)
{
	std::set<std::string> names;
	for (const auto& entry : std::filesystem::directory_iterator(folder))
		names.insert(entry.path().filename().string());
	return names;
}

TEST(PngFile, PicturesOfWhichOneCannotReplaceItsFileReplaceNone)
{
	// The panel's file replaced, or made, before the views' turn is put back as it was, also where
	// the panel's file cannot be given a second name (a file system without hard links).
	struct Case
	{
		bool earlierPanel, panelLinkable;
	};
	// The fourth combination is left out because a panel that does not exist has no links to
	// exhaust.
	for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}})
	{
		SCOPED_TRACE(testing::Message() << c.earlierPanel << c.panelLinkable);
		Filesystem::TemporaryDirectory folder, links;
		const std::string first = folder.path().string() + "/panel.png", second = folder.path().string() + "/views.png";
		if (c.earlierPanel)
			std::ofstream(first) << "earlier panel";
		std::ofstream(second) << "earlier views";
		if (!c.panelLinkable && !takesNoFurtherLink(first, links.path().string()))
			GTEST_SKIP() << "no limit of hard links here";
		// Set after the earlier text is written, and declared after the folder so that it is
		// undone first.
		const Immutable fixed(second);
		if (!fixed.set())
			GTEST_SKIP() << "no immutable files here";
		const std::vector<std::uint8_t> pixel = {1, 2, 3, 4};
		Log::ScopedCapture capture;
		EXPECT_FALSE(PngFile::writeAll({{first, 1, 1, &pixel}, {second, 1, 1, &pixel}}));
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to write the picture to '" + second + "': Operation not permitted"});
		EXPECT_EQ(std::filesystem::exists(first) ? Testing::readFileBytes(first) : "no file", c.earlierPanel ? "earlier panel" : "no file");
		EXPECT_EQ(Testing::readFileBytes(second), "earlier views");
		const std::set<std::string> names = namesIn(folder.path().string());
		// Any name besides these two makes the set larger than the sum, whether or not the panel
		// exists.
		EXPECT_EQ(names.count("views.png") + names.count("panel.png"), names.size());
	}
}

TEST(PngFile, PicturesForOneFileAreRefusedBeforeAnyIsWritten)
{
	// The later picture would replace the earlier one, which was reported written all the same.
	Filesystem::TemporaryDirectory folder;
	const std::string base = folder.path().string();
	std::filesystem::create_directory(base + "/real");
	std::filesystem::create_directory_symlink(base + "/real", base + "/linked");
	const std::string panel = base + "/real/panel.png";
	// The same file spelled plainly, with a dot, with a parent step and through a linked
	// directory: comparing the path texts would catch only the first.
	for (const std::string& again : {panel, base + "/real/./panel.png", base + "/real/../real/panel.png", base + "/linked/panel.png"})
	{
		SCOPED_TRACE(again);
		std::ofstream(panel) << "earlier panel";
		const std::vector<std::uint8_t> pixel = {1, 2, 3, 4};
		Log::ScopedCapture capture;
		EXPECT_FALSE(PngFile::writeAll({{panel, 1, 1, &pixel}, {again, 1, 1, &pixel}}));
		EXPECT_EQ(capture.texts(Log::Error),
			std::vector<std::string>{"Failed to write the picture to '" + again + "': an earlier picture goes to that file"});
		EXPECT_EQ(Testing::readFileBytes(panel), "earlier panel");
		EXPECT_EQ(namesIn(base + "/real"), std::set<std::string>{"panel.png"});
	}
}

TEST(PngFile, PicturesReplaceFilesThatTakeNoFurtherHardLink)
{
	Filesystem::TemporaryDirectory folder, links;
	const std::string first = folder.path().string() + "/panel.png", second = folder.path().string() + "/views.png";
	std::ofstream(first) << "earlier panel";
	std::ofstream(second) << "earlier views";
	if (!takesNoFurtherLink(first, links.path().string()))
		GTEST_SKIP() << "no limit of hard links here";
	const std::vector<std::uint8_t> pixel = {1, 2, 3, 4};
	Log::ScopedCapture capture;
	EXPECT_TRUE(PngFile::writeAll({{first, 1, 1, &pixel}, {second, 1, 1, &pixel}}));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
	EXPECT_EQ(Testing::readFileBytes(first), Testing::readFileBytes(second));
	EXPECT_EQ(namesIn(folder.path().string()), (std::set<std::string>{"panel.png", "views.png"}));
	// The name now belongs to a new file with one link; the earlier file lives on under its names
	// in the other folder.
	EXPECT_EQ(std::filesystem::hard_link_count(first), 1u);
}

TEST(PngFile, ASignalDuringTheRenamesOfPicturesLeavesAllOrNoneOfThem)
{
	if (!Testing::canSignalAfterCall)
		GTEST_SKIP() << "system calls are not told apart on this machine";
	for (const int after : {1, 2})
	{
		SCOPED_TRACE(after);
		Filesystem::TemporaryDirectory folder;
		const std::string first = folder.path().string() + "/panel.png", second = folder.path().string() + "/views.png";
		std::ofstream(first) << "earlier panel";
		std::ofstream(second) << "earlier views";
		const std::vector<std::uint8_t> pixel = {1, 2, 3, 4};
		const int status = Testing::signalAfterCall(
			[&] {
				// Called inside the function, ahead of the writing, so that the clean-up is in
				// place where the signal strikes.
				Filesystem::removeUnfinishedFilesOnSignals();
				PngFile::writeAll({{first, 1, 1, &pixel}, {second, 1, 1, &pixel}});
			},
			Testing::isRename, after, SIGTERM);
		ASSERT_TRUE(WIFSIGNALED(status)) << status;
		EXPECT_EQ(WTERMSIG(status), SIGTERM);
		const std::string panel = Testing::readFileBytes(first), views = Testing::readFileBytes(second);
		// The two earlier texts differ, so equal contents can only mean both were replaced. More
		// than 8 bytes means more than a PNG signature.
		EXPECT_TRUE((panel == "earlier panel" && views == "earlier views") || (panel == views && panel.size() > 8)) << panel << " / " << views;
		EXPECT_EQ(namesIn(folder.path().string()), (std::set<std::string>{"panel.png", "views.png"}));
	}
}
}
}
