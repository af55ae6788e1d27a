// Damaged, cut and foreign bytes: every one gives a clear error and no data, never a crash.
#include "IoFixtures.h"

#include "tests/support/HostileDataFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "host/core/Properties.h"
#include "host/core/PropertiesIO.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/NiftiFile.h"
#include "host/lib/io/PropertiesBinary.h"
#include "host/lib/io/StlFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

namespace Kestrion
{
namespace
{
using namespace Testing;

// Gives the tests a sound file whose block numbers they count on. Block 0 is the properties tree,
// blocks 1 to 6 are a data info record and an object block for each of the three objects, and
// block 7 is the end marker. Adding, dropping or reordering objects here shifts the numbers
// expected in the messages below.
std::vector<char> smallFile()
{
	Properties tree;
	tree.setParam("Version", 0);
	auto mesh = tetrahedron();
	auto points = cloud();
	auto images = imageSet<unsigned char>();
	return saved({mesh.get(), points.get(), images.get()}, &tree);
}

// A text shorter than the prefix compares unequal rather than throwing, since position 0 is valid
// even in an empty string.
bool startsWith(const std::string& text, const std::string& prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}

/// A file whose properties block holds `raw` deflated but claims `claimed` bytes once inflated.
std::vector<char> compressedClaim(const std::vector<unsigned char>& raw, std::uint64_t claimed)
{
	using namespace KestrionFileFormat;
	std::vector<unsigned char> stored;
	// EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
	// stand in a function that returns the bytes.
	EXPECT_TRUE(compress(raw.data(), raw.size(), 1, stored));
	// Room for the file header, the header and payload of the properties block, and one more block
	// header that ends the file.
	std::vector<char> bytes(fileHeaderSize + 2 * blockHeaderSize + stored.size());
	auto* out = reinterpret_cast<unsigned char*>(bytes.data());
	writeFileHeader(out);
	BlockHeader header;
	header.type = PropertiesBlock;
	header.version = 1;
	header.flags = Compressed;
	header.storedLength = stored.size();
	// The one field that may lie. All else in the file is consistent, so the reader gets as far as
	// inflating the payload and has to notice the wrong length there.
	header.rawLength = claimed;
	// The checksum covers the stored, still deflated bytes. It must match, or the load would stop
	// at a checksum mismatch before the claim is put to use.
	header.payloadChecksum = checksum(stored.data(), stored.size());
	encodeBlockHeader(header, out + fileHeaderSize);
	std::copy(stored.begin(), stored.end(), out + fileHeaderSize + blockHeaderSize);
	// A default block header serves as the end marker. Without it even an honest claim would be
	// refused for a missing end of file marker.
	encodeBlockHeader(BlockHeader(), out + fileHeaderSize + blockHeaderSize + stored.size());
	return bytes;
}

std::vector<char> bytesOf(const std::string& text)
{
	return std::vector<char>(text.begin(), text.end());
}

// The cap holds for a whole process, so the load runs in the child that EXPECT_EXIT starts and the
// verdict comes back as its exit code. The threadsafe style starts the test binary anew and runs
// this test from its top, so the input is built again there before the cap is set.
TEST(KestrionFileDamageDeathTest, ACompressedBlockCostsWhatItInflatesToNotWhatItClaims)
{
	if (!memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// 1 MB of noise that claims 200 MB (less than a properties tree may take): reading it must not
	// need the 200 MB, which the cap on the address space makes fail.
	std::vector<unsigned char> noise(1 << 20);
	// A fixed seed gives the parent and the child the same bytes. The state wraps at 32 bits, and
	// its top byte is used because the low bits of such a generator repeat after short periods.
	// Deflate gains next to nothing on the result, so the stored block stays near 1 MB.
	std::uint32_t state = 12345;
	for (unsigned char& byte : noise)
		byte = static_cast<unsigned char>((state = state * 1664525u + 1013904223u) >> 24);
	// The claim is 200 * 1048576 = 209715200 bytes against 1048576 real ones, twice the cap of 100
	// MB set in the child. A reader that reserved the claimed size up front would run out of
	// address space instead of reporting damaged compressed data.
	std::vector<char> bytes = compressedClaim(noise, std::uint64_t(200) << 20);
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	// The child exits with 0 only if the load was refused and the single error line is the
	// expected one. A crash, a failed allocation or another message gives a different status.
	// _Exit ends the child at once, without running destructors or exit handlers.
	EXPECT_EXIT(
		{
			capAddressSpace(std::uint64_t(100) << 20);
			Log::ScopedCapture capture;
			const bool refused = !loaded(bytes);
			std::_Exit(refused && capture.texts(Log::Error) == std::vector<std::string>{"Cannot read the data file: block 0 is damaged (compressed data)"} ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

TEST(KestrionFileDamageDeathTest, APropertiesBlockThatInflatesBeyondTheCapIsRefusedBeforeItInflates)
{
	if (!memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// 1 MB on the disk, 1 GiB once inflated: refused within ten times the file plus 300 MB.
	std::vector<char> bytes = bytesOf(propertiesBombFile(std::uint64_t(1) << 30));
	// Keeps the cap meaningful: below 2 MB on the disk, ten times the file plus 300 MB stays under
	// 320 MB, far from the 1 GiB that inflating would need.
	ASSERT_LT(bytes.size(), std::size_t(2) << 20);
	// The allowed size is taken from PropertiesIO::maxFileBytes, so the expected text follows that
	// constant when it changes. The claimed size appears as 1073741824.
	const std::string expected = fmt::format("Cannot read the data file: block 0 holds a properties tree of {} bytes, more than the {} allowed",
		std::uint64_t(1) << 30, PropertiesIO::maxFileBytes);
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	EXPECT_EXIT(
		{
			capAddressSpace(10 * bytes.size() + (std::uint64_t(300) << 20));
			Log::ScopedCapture capture;
			const bool refused = !loaded(bytes);
			std::_Exit(refused && capture.texts(Log::Error) == std::vector<std::string>{expected} ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

TEST(KestrionFileDamageDeathTest, APropertiesTreeOfMillionsOfEmptyBlocksIsRefusedForWhatItWouldTake)
{
	if (!memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// 260 KB on the disk, 16 million empty blocks (256 MiB, within the cap of a properties block)
	// once inflated, 3 GB once built: refused within ten times the file plus 300 MB, for what the
	// tree would take against what its stored bytes allow.
	const std::uint32_t count = (std::uint32_t(256) << 20) / 16 - 1;
	// The count is 268435456 / 16 - 1 = 16777215, one 16-byte unit short of 256 MiB. The size cap
	// on a properties block therefore does not catch this file, and the refusal has to come from
	// the estimate of what the built tree would take.
	std::vector<char> bytes = bytesOf(propertiesNodeBombFile(count));
	// With less than 300 KB on the disk the child gets under 3 MB above its fixed 300 MB, about a
	// tenth of what the built tree would need.
	ASSERT_LT(bytes.size(), std::size_t(300) << 10);
	const std::string expected = "Cannot read the data file: block 0 cannot be read: building it would take more than";
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	// The message holds computed sizes, so its start and a later fragment are compared rather than
	// the whole text. On a mismatch the child prints the errors it got to stderr, the one way to
	// see them from the parent, whose own capture does not reach into the child.
	EXPECT_EXIT(
		{
			capAddressSpace(10 * bytes.size() + (std::uint64_t(300) << 20));
			Log::ScopedCapture capture;
			const bool refused = !loaded(bytes);
			const std::vector<std::string> errors = capture.texts(Log::Error);
			if (refused && errors.size() == 1 && errors[0].rfind(expected, 0) == 0 && errors[0].find("bytes, more than a block of") != std::string::npos)
				std::_Exit(0);
			std::fprintf(stderr, "%s\n", ::testing::PrintToString(errors).c_str());
			std::_Exit(1);
		},
		::testing::ExitedWithCode(0), "");
}

// Builds files whose image frame declares a grid and channels that may not match the voxels that
// follow. Each case must either be refused with its exact reason or load as one object.
TEST(KestrionFileDamage, ImageFramesNoSoundFileHoldsAreRefused)
{
	struct Case
	{
		std::string label;
		std::string bytes;
		std::string reason;  ///< empty: read
	};
	// The limits in numbers: 8192 * 8192 * 512 is 2^35 voxels, twice the 17179869184 (2^34)
	// allowed. The HalfFloat frames carry no voxels even when sound, so the same grid is refused
	// with another message, while 4x4x4 with 2 channels passes. The last case needs 2 * 1 * 1
	// voxels of one byte, which is just the text "ab".
	const std::vector<Case> cases = {
		{"a gigavoxel grid of 2^31 - 1 channels without voxels", imageFrameFile(PixelType::Float, 1024, 1024, 1024, 2147483647, ""),
			"block 1 (Image set) cannot be read: an image frame: 2147483647 channels, more than the 1024 an image may have"},
		{"a grid beyond any memory image, without voxels", imageFrameFile(PixelType::UnsignedByte, 8192, 8192, 512, 1, ""),
			"block 1 (Image set) cannot be read: an image frame: 8192x8192x512 voxels exceed the limit of 17179869184 voxels"},
		{"a GPU-only grid beyond any image", imageFrameFile(PixelType::HalfFloat, 8192, 8192, 512, 1, ""),
			"block 1 (Image set) cannot be read: an image frame: 8192x8192x512 voxels with 1 channels, more than any image may have"},
		{"a GPU-only grid keeps its descriptor", imageFrameFile(PixelType::HalfFloat, 4, 4, 4, 2, ""), ""},
		{"an empty grid declares nothing", imageFrameFile(PixelType::Float, 0, 0, 0, 1, ""), ""},
		{"a sound frame", imageFrameFile(PixelType::UnsignedByte, 2, 1, 1, 1, "ab"), ""},
	};
	Log::ScopedCapture capture;
	for (const Case& c : cases)
	{
		std::vector<char> bytes = bytesOf(c.bytes);
		// One capture serves all cases, so it is emptied before each load. Otherwise the errors of
		// an earlier case would be compared with this one's reason.
		capture.clear();
		const std::optional<OwningDataList> list = loaded(bytes);
		if (c.reason.empty())
		{
			// Checks the optional before the size, so a refused file fails the expectation with
			// its log instead of being dereferenced.
			EXPECT_TRUE(list && list->size() == 1) << c.label << ": " << ::testing::PrintToString(capture.texts());
			continue;
		}
		EXPECT_FALSE(list) << c.label;
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot read the data file: " + c.reason}) << c.label;
	}

	// What is refused is not written either: a saved file must read back.
	SharedImageSet huge;
	// A HalfFloat image has a descriptor but no elements in memory, so this one can be declared
	// without the 64 GiB its voxels would take.
	huge.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::HalfFloat, 8192, 8192, 512)));
	capture.clear();
	EXPECT_TRUE(saved({&huge}).empty());
	// Compares the first error, which names the cause. The failed save may log a line of its own
	// after it.
	EXPECT_EQ(capture.texts(Log::Error).front(), "Failed to write an image frame: 8192x8192x512 voxels with 1 channels, more than any image may have");
}

// The same well-formed tree is stored with a claim one byte too long, one byte too short and zero.
// All three must fail, so the inflated size has to equal the claim rather than merely stay within
// it.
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
	// The counterpart with the true length must load. It shows that the refusals above come from
	// the claim and not from the way compressedClaim puts the file together.
	std::vector<char> exact = compressedClaim(raw, raw.size());
	std::unique_ptr<Properties> properties;
	KestrionFile file(exact);
	ASSERT_TRUE(file.load());
	ASSERT_NE(file.properties(), nullptr);
	EXPECT_EQ(file.properties()->optionalParam<int>("Version"), 7);
}

// Flips the lowest and then the highest bit of each byte in turn, and afterwards cuts the file at
// every length short of the full one. Each load must fail with exactly one error line, so no byte
// may lie outside the checks and no failure may be reported twice.
TEST(KestrionFileDamage, EveryFlippedByteAndEveryCutIsReported)
{
	const std::vector<char> good = smallFile();
	// Guards the loops below: a tiny or empty file would let them pass while testing next to
	// nothing.
	ASSERT_GT(good.size(), 200u);
	Log::ScopedCapture capture;
	for (std::size_t i = 0; i < good.size(); ++i)
		for (const char mask : {'\x01', '\x80'})
		{
			std::vector<char> bytes = good;
			bytes[i] = static_cast<char>(bytes[i] ^ mask);
			capture.clear();
			ASSERT_FALSE(loaded(bytes)) << "flip at " << i;
			const auto errors = capture.texts(Log::Error);
			ASSERT_EQ(errors.size(), 1u) << "flip at " << i;
			EXPECT_TRUE(startsWith(errors[0], "Cannot read the data file: ")) << errors[0];
		}
	// The lengths run from 0, the empty file, to one byte short. They include cuts exactly between
	// two blocks, where what is left consists of whole blocks and the absent end marker is the
	// sign of damage.
	for (std::size_t size = 0; size < good.size(); ++size)
	{
		std::vector<char> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
		capture.clear();
		ASSERT_FALSE(loaded(bytes)) << "cut at " << size;
		ASSERT_EQ(capture.texts(Log::Error).size(), 1u) << ::testing::PrintToString(capture.texts());
	}
}

TEST(KestrionFileDamage, AFailedLoadKeepsThePropertiesTheFileObjectHad)
{
	// Damage after the properties block: the tree read before it is no tree of a readable file.
	const std::vector<char> good = smallFile();
	// Dropping the last byte damages block 7 alone. The tree in block 0 has been read by then, so
	// a load must hold it back until the whole file has proved sound.
	std::vector<char> cut(good.begin(), good.end() - 1);
	KestrionFile file(cut);
	Properties before;
	before.setParam("Kept", 1);
	file.setProperties(std::make_unique<Properties>(before));
	Log::ScopedCapture capture;
	ASSERT_FALSE(file.load());
	ASSERT_NE(file.properties(), nullptr);
	EXPECT_EQ(*file.properties(), before);

	// A sound file after it replaces the tree, and a file without one leaves none.
	std::vector<char> sound = good;
	KestrionFile reader(sound);
	reader.setProperties(std::make_unique<Properties>(before));
	ASSERT_TRUE(reader.load());
	ASSERT_NE(reader.properties(), nullptr);
	EXPECT_EQ(reader.properties()->optionalParam<int>("Version"), 0);
	// A file saved without a tree. Its load must clear the former tree, or the caller would take
	// an old tree for part of this file.
	std::vector<char> bare = saved({});
	KestrionFile bareReader(bare);
	bareReader.setProperties(std::make_unique<Properties>(before));
	ASSERT_TRUE(bareReader.load());
	EXPECT_EQ(bareReader.properties(), nullptr);
}

TEST(KestrionFileDamage, MessagesSayWhatIsWrong)
{
	const std::vector<char> good = smallFile();
	// Flips one bit at a chosen offset in a fresh copy, so the damages do not add up from case to
	// case.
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
	// Where the damage lies decides the message. Byte 9 is part of the format version, yet the
	// header is called damaged, so its checksum is tested before the version. Offset 2 of block 0
	// falls into the type field and trips the block header's own check. Cutting a whole block
	// header removes the end marker cleanly, while cutting one byte leaves a piece of block 7.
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
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot read the data file: " + c.reason});
	}

	// A file of a newer format version, with a sound header otherwise.
	std::vector<char> newer = good;
	auto* header = reinterpret_cast<unsigned char*>(newer.data());
	// The version sits at byte 8 and the checksum of the first 12 bytes at byte 12. The version
	// has to be stored first, since the checksum covers it. With the two swapped, the file would
	// be reported as a damaged header instead of a newer version.
	KestrionFileFormat::storeU32(header + 8, 2);
	KestrionFileFormat::storeU32(header + 12, static_cast<std::uint32_t>(KestrionFileFormat::checksum(header, 12)));
	capture.clear();
	EXPECT_FALSE(loaded(newer));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot read the data file: unsupported file format version 2"});
}

TEST(KestrionFileDamage, BlocksOfTheFilesOwnOfANewerVersionAreRefused)
{
	// A newer writer may lay out a tree or the end marker otherwise: read as this version's, its
	// bytes would be taken for something they are not.
	using namespace KestrionFileFormat;
	const std::vector<char> good = smallFile();
	// Returns a copy of the good file in which one block claims another version. The header is
	// encoded again as a whole, so it still passes its own check and the version alone is at
	// issue.
	const auto withVersion = [&good](int number, std::uint32_t version) {
		std::vector<char> bytes = good;
		auto* at = reinterpret_cast<unsigned char*>(bytes.data()) + fileHeaderSize;
		std::string error;
		// Steps over the blocks before the wanted one by header size plus stored length. For
		// number 2 it passes the tree and the first data info record and stops at the mesh.
		for (int i = 0; i < number; ++i)
			at += blockHeaderSize + decodeBlockHeader(at, error)->storedLength;
		BlockHeader header = *decodeBlockHeader(at, error);
		header.version = version;
		encodeBlockHeader(header, at);
		return bytes;
	};
	struct Case
	{
		int block;
		std::uint32_t version;
		std::string reason;
	};
	// The end marker is written with version 0, so version 1 is already too new there, while the
	// other blocks are at 1 and need a 2.
	const Case cases[] = {
		{0, 2, "block 0 holds a properties tree of version 2, newer than this program reads (1)"},
		{1, 2, "block 1 holds a data info record of version 2, newer than this program reads (1)"},
		{2, 2, "block 2 holds a Mesh of version 2, newer than this program reads (1)"},
		{7, 1, "block 7 holds an end of file marker of version 1, newer than this program reads (0)"},
	};
	Log::ScopedCapture capture;
	for (const Case& c : cases)
	{
		std::vector<char> bytes = withVersion(c.block, c.version);
		capture.clear();
		EXPECT_FALSE(loaded(bytes)) << c.reason;
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot read the data file: " + c.reason});
	}
	// The versions written still read.
	std::vector<char> same = withVersion(1, 1);
	// Writes back the version the block already had. That it loads shows that the rewriting itself
	// does no harm.
	EXPECT_TRUE(loaded(same));
}

// Repeats the flips through a path instead of a buffer, where the message must also name the file.
// A stride of 41 bytes samples the file, since each round writes and reads the disk.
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
		// The stream is a temporary, closed and flushed at the end of this statement, so the load
		// below sees the complete file.
		std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
		capture.clear();
		EXPECT_FALSE(KestrionFile(path).load()) << "flip at " << i;
		ASSERT_EQ(capture.texts(Log::Error).size(), 1u) << ::testing::PrintToString(capture.texts());
		EXPECT_TRUE(startsWith(capture.texts(Log::Error)[0], "Cannot read the data file " + path + ": "));
	}
}
TEST(KestrionFileDamage, DamagedImageGeometryOnDiskIsReportedAsDamageAlone)
{
	// Read from a file, the frame is taken in before its block's checksum is known.
	auto images = imageSet<unsigned char>();
	const std::vector<char> good = saved({images.get()});
	// These are the values the image fixture gives its frames: three for the spacing, then one
	// each for shift and scale. If the fixture changes, they must follow, or the search below
	// finds nothing.
	const double geometry[5] = {0.5, 1.25, 3.0, -2.0, 0.5}; // spacing, shift, scale
	const char* first = reinterpret_cast<const char*>(geometry);
	// Finds the 40 bytes of the five doubles in the saved file instead of relying on a fixed
	// offset. This works as long as the file stores doubles with the same bytes as memory.
	const auto found = std::search(good.begin(), good.end(), first, first + sizeof geometry);
	ASSERT_NE(found, good.end());
	const auto offset = static_cast<std::size_t>(found - good.begin());
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/damaged.kvx";
	// Each pair is an index into the five doubles and a value no sound frame has there: a negative
	// and a NaN spacing, an infinite shift and a zero scale. Index 3, for example, overwrites the
	// 8 bytes at offset + 24.
	const std::vector<std::pair<std::size_t, double>> damage = {
		{1, -1.25}, {2, std::nan("")}, {3, std::numeric_limits<double>::infinity()}, {4, 0.0}};
	for (const auto& [field, value] : damage)
	{
		std::vector<char> bytes = good;
		std::memcpy(bytes.data() + offset + 8 * field, &value, sizeof value);
		std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
		Log::ScopedCapture capture;
		EXPECT_FALSE(KestrionFile(path).load()) << field;
		// The whole list is compared, so a complaint about the geometry itself would fail the
		// test. The bytes are wrong because the file is damaged, and that is the one thing to
		// report. With no tree in the file, the image set is block 1, after its record.
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot read the data file " + path + ": block 1 is damaged (payload checksum mismatch)"})
			<< field;
	}
}

TEST(KestrionFileDamageDeathTest, NamedPipesAreRefusedWithoutWaitingForAWriter)
{
	// Opening a pipe for reading waits until something writes to it; nothing ever does here. The
	// alarm only turns such a wait into a failure instead of a test that never ends.
	Filesystem::TemporaryDirectory folder;
	// Makes a pipe that its owner may read and write, so a refusal cannot come from missing
	// permissions.
	const auto pipe = [&folder](const std::string& name) {
		const std::string path = folder.path().string() + "/" + name;
		EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
		return path;
	};
	const std::string kvx = pipe("pipe.kvx"), nii = pipe("pipe.nii"), stl = pipe("pipe.stl");
	const std::vector<std::string> expected = {"Cannot read the data file " + kvx + ": it is not a regular file",
		"Failed to read NIfTI file " + nii + ": it is not a regular file", "Failed to read STL file " + stl + ": it is not a regular file"};
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	// The three readers run in the order of the expected messages, and the first one that accepts
	// its pipe ends the chain. If one waits instead, the alarm's signal kills the child after 60
	// seconds, which is not an exit with code 0.
	EXPECT_EXIT(
		{
			::alarm(60);
			Log::ScopedCapture capture;
			const bool refused = !KestrionFile(kvx).load() && !NiftiFile::read(nii) && !StlFile::read(stl);
			std::_Exit(refused && capture.texts(Log::Error) == expected ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}
}
}
