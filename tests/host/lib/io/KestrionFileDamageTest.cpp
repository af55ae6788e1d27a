// Damaged, cut and foreign bytes: every one gives a clear error and no data, never a crash.
#include "IoFixtures.h"

#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/PropertiesBinary.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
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

/// A file whose properties block holds `raw` deflated but claims `claimed` bytes once inflated.
std::vector<char> compressedClaim(const std::vector<unsigned char>& raw, std::uint64_t claimed)
{
	using namespace KestrionFileFormat;
	std::vector<unsigned char> stored;
	EXPECT_TRUE(compress(raw.data(), raw.size(), 1, stored));
	std::vector<char> bytes(fileHeaderSize + 2 * blockHeaderSize + stored.size());
	auto* out = reinterpret_cast<unsigned char*>(bytes.data());
	writeFileHeader(out);
	BlockHeader header;
	header.type = PropertiesBlock;
	header.version = 1;
	header.flags = Compressed;
	header.storedLength = stored.size();
	header.rawLength = claimed;
	header.payloadChecksum = checksum(stored.data(), stored.size());
	encodeBlockHeader(header, out + fileHeaderSize);
	std::copy(stored.begin(), stored.end(), out + fileHeaderSize + blockHeaderSize);
	encodeBlockHeader(BlockHeader(), out + fileHeaderSize + blockHeaderSize + stored.size());
	return bytes;
}

#ifndef __SANITIZE_ADDRESS__
TEST(KestrionFileDamageDeathTest, ACompressedBlockCostsWhatItInflatesToNotWhatItClaims)
{
	// 1 MB of noise that claims a gigabyte: reading it must not need the gigabyte. The limit on
	// address space makes any attempt fail (a sanitizer's own reservations would not fit it).
	std::vector<unsigned char> noise(1 << 20);
	std::uint32_t state = 12345;
	for (unsigned char& byte : noise)
		byte = static_cast<unsigned char>((state = state * 1664525u + 1013904223u) >> 24);
	std::vector<char> bytes = compressedClaim(noise, std::uint64_t(1000) << 20);
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	EXPECT_EXIT(
		{
			rlimit limit = {};
			getrlimit(RLIMIT_AS, &limit);
			std::ifstream status("/proc/self/statm");
			std::uint64_t pages = 0;
			status >> pages;
			limit.rlim_cur = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (std::uint64_t(300) << 20);
			setrlimit(RLIMIT_AS, &limit);
			Log::ScopedCapture capture;
			const bool refused = !loaded(bytes);
			std::_Exit(refused && capture.texts(4) == std::vector<std::string>{"Cannot read the data file: block 0 is damaged (compressed data)"} ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}
#endif

TEST(KestrionFileDamage, OverclaimedAndUnderclaimedInflationIsDamage)
{
	Properties tree;
	tree.setParam("Version", 7);
	ByteBuffer binary;
	std::string error;
	ASSERT_TRUE(PropertiesBinary::write(tree, binary, error));
	const std::vector<unsigned char> raw(binary.begin(), binary.end());
	for (const std::uint64_t claim : {std::uint64_t(raw.size() + 1), std::uint64_t(raw.size() - 1), std::uint64_t(0)})
	{
		std::vector<char> bytes = compressedClaim(raw, claim);
		Log::ScopedCapture capture;
		EXPECT_FALSE(loaded(bytes)) << claim;
	}
	std::vector<char> exact = compressedClaim(raw, raw.size());
	std::unique_ptr<Properties> properties;
	KestrionFile file(exact);
	ASSERT_TRUE(file.load());
	ASSERT_NE(file.properties(), nullptr);
	EXPECT_EQ(file.properties()->optionalParam<int>("Version"), 7);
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
		ASSERT_EQ(capture.texts(4).size(), 1u) << ::testing::PrintToString(capture.texts());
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
		ASSERT_EQ(capture.texts(4).size(), 1u) << ::testing::PrintToString(capture.texts());
		EXPECT_TRUE(startsWith(capture.texts(4)[0], "Cannot read the data file " + path + ": "));
	}
}
}
}
