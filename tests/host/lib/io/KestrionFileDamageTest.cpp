// Damaged, cut and foreign bytes: every one gives a clear error and no data, never a crash.
#include "IoFixtures.h"

#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <gtest/gtest.h>

#include <fstream>

namespace Kestrion
{
namespace
{
using namespace Testing;

std::vector<char> smallFile()
{
	Properties tree;
	tree.setParam("Version", 0);
	auto mesh = tetrahedron();
	auto points = cloud();
	auto images = imageSet<unsigned char>();
	return saved({mesh.get(), points.get(), images.get()}, &tree);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(KestrionFileDamage, EveryFlippedByteAndEveryCutIsReported)
{
	const std::vector<char> good = smallFile();
	ASSERT_GT(good.size(), 200u);
	Log::ScopedCapture capture;
	for (std::size_t i = 0; i < good.size(); ++i)
		for (const char mask : {'\x01', '\x80'})
		{
			std::vector<char> bytes = good;
			bytes[i] = static_cast<char>(bytes[i] ^ mask);
			capture.clear();
			ASSERT_FALSE(loaded(bytes)) << "flip at " << i;
			const auto errors = capture.texts(4);
			ASSERT_EQ(errors.size(), 1u) << "flip at " << i;
			EXPECT_TRUE(startsWith(errors[0], "Cannot read the data file: ")) << errors[0];
		}
	for (std::size_t size = 0; size < good.size(); ++size)
	{
		std::vector<char> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
		capture.clear();
		ASSERT_FALSE(loaded(bytes)) << "cut at " << size;
		ASSERT_EQ(capture.texts(4).size(), 1u);
	}
}

TEST(KestrionFileDamage, MessagesSayWhatIsWrong)
{
	const std::vector<char> good = smallFile();
	auto flipped = [&good](std::size_t offset) {
		std::vector<char> bytes = good;
		bytes[offset] = static_cast<char>(bytes[offset] ^ 1);
		return bytes;
	};
	const std::size_t block0 = KestrionFileFormat::fileHeaderSize;
	struct Case
	{
		std::vector<char> bytes;
		std::string reason;
	};
	const std::vector<Case> cases = {
		{{}, "it is empty"},
		{{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'}, "not a Kestrion data file"},
		{flipped(9), "damaged file header"},
		{flipped(block0 + 2), "block 0 is damaged (damaged block header)"},
		{flipped(block0 + KestrionFileFormat::blockHeaderSize + 1), "block 0 is damaged (payload checksum mismatch)"},
		{std::vector<char>(good.begin(), good.end() - KestrionFileFormat::blockHeaderSize), "the end of file marker is missing"},
		{std::vector<char>(good.begin(), good.end() - 1), "block 7 is cut off"},
		{std::vector<char>(good.begin(), good.begin() + 40), "block 0 is cut off"},
	};
	Log::ScopedCapture capture;
	for (const Case& c : cases)
	{
		std::vector<char> bytes = c.bytes;
		capture.clear();
		EXPECT_FALSE(loaded(bytes));
		EXPECT_EQ(capture.texts(4), std::vector<std::string>{"Cannot read the data file: " + c.reason});
	}

	// A file of a newer format version, with a sound header otherwise.
	std::vector<char> newer = good;
	auto* header = reinterpret_cast<unsigned char*>(newer.data());
	KestrionFileFormat::storeU32(header + 8, 2);
	KestrionFileFormat::storeU32(header + 12, static_cast<std::uint32_t>(KestrionFileFormat::checksum(header, 12)));
	capture.clear();
	EXPECT_FALSE(loaded(newer));
	EXPECT_EQ(capture.texts(4), std::vector<std::string>{"Cannot read the data file: unsupported file format version 2"});
}

TEST(KestrionFileDamage, FilesOnDiskAreCheckedTheSameWay)
{
	const std::vector<char> good = smallFile();
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/damaged.kvx";
	Log::ScopedCapture capture;
	for (std::size_t i = 0; i < good.size(); i += 41)
	{
		std::vector<char> bytes = good;
		bytes[i] = static_cast<char>(bytes[i] ^ 0x10);
		std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
		capture.clear();
		EXPECT_FALSE(KestrionFile(path).load()) << "flip at " << i;
		ASSERT_EQ(capture.texts(4).size(), 1u);
		EXPECT_TRUE(startsWith(capture.texts(4)[0], "Cannot read the data file " + path + ": "));
	}
}
}
}
