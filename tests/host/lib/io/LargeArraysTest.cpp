// Arrays large enough to be read by several threads at once and faulted in ahead of use: the bytes
// arrive exactly, in place, and damage anywhere in them is still found.
#include "IoFixtures.h"

#include "tests/support/Files.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/KestrionFileBytes.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/KestrionFileSerializer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace Kestrion
{
namespace
{
TEST(LargeArrays, AFileSourceReadsLargeRangesExactlyAndRefusesRangesPastTheEnd)
{
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/bytes.bin";
	std::string bytes(std::size_t(11) << 20, '\0');
	for (std::size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
	std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

	std::string error;
	const std::unique_ptr<FileSource> source = FileSource::open(path, error);
	ASSERT_NE(source, nullptr) << error;
	// Offsets and lengths off every piece boundary, from below the parallel size to the whole file.
	for (const auto& [offset, count] : std::vector<std::pair<std::size_t, std::size_t>>{
			 {0, bytes.size()}, {12'345, bytes.size() - 12'345 - 7}, {1, (std::size_t(4) << 20) - 1}, {3, std::size_t(4) << 20}})
	{
		std::string out(count, '\x5a');
		ASSERT_TRUE(source->read(offset, out.data(), count)) << offset << " " << count;
		EXPECT_TRUE(out == bytes.substr(offset, count)) << offset << " " << count;
	}
	std::string out(std::size_t(5) << 20, '\0');
	EXPECT_FALSE(source->read(bytes.size() - out.size() + 1, out.data(), out.size()));
	EXPECT_FALSE(source->read(bytes.size() + 1, out.data(), 0));
}

/// Bytes in memory whose reads fail when they touch one of them.
class FailingSource : public ByteSource
{
public:
	FailingSource(const std::string& bytes, std::uint64_t failAt)
		: m_bytes(bytes)
		, m_failAt(failAt)
	{
	}
	std::uint64_t size() const override { return m_bytes.size(); }
	bool read(std::uint64_t offset, void* out, std::size_t count) const override
	{
		if (offset > m_bytes.size() || count > m_bytes.size() - offset || (m_failAt >= offset && m_failAt - offset < count))
			return false;
		std::memcpy(out, m_bytes.data() + offset, count);
		return true;
	}

private:
	const std::string& m_bytes;
	std::uint64_t m_failAt;
};

TEST(LargeArrays, APayloadReadInPiecesOnSeveralThreadsArrivesWholeAndAnyFailedPieceFailsIt)
{
	std::string bytes((std::size_t(9) << 20) + 4321, '\0');
	for (std::size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
	// The payload starts off the source's start, as blocks do; a small field, then one large array.
	constexpr std::size_t start = 5, field = 12;
	const std::size_t payload = bytes.size() - start;
	const std::uint64_t sum = KestrionFileFormat::checksum(bytes.data() + start, payload);
	constexpr auto none = std::numeric_limits<std::uint64_t>::max();
	for (const std::uint64_t failAt : {none, std::uint64_t(start + field + 3), std::uint64_t(bytes.size() / 2), std::uint64_t(bytes.size() - 1)})
	{
		SCOPED_TRACE(failAt);
		const FailingSource source(bytes, failAt);
		BlockInput in(source, start, payload, 1);
		std::string out(payload, '\0');
		const bool read = in.read(out.data(), field) && in.read(out.data() + field, payload - field);
		if (failAt != none)
		{
			EXPECT_FALSE(read);
			EXPECT_FALSE(in.read(out.data(), 1));
			continue;
		}
		ASSERT_TRUE(read);
		EXPECT_TRUE(out == bytes.substr(start));
		EXPECT_TRUE(in.finish(sum));
	}
}

TEST(LargeArrays, LargeMeshesComeBackExactlyAndADamagedByteDeepInsideIsFound)
{
	const std::unique_ptr<Mesh> mesh = Testing::largeMesh();
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/mesh.kvx";
	ASSERT_TRUE(KestrionFile(path).save({mesh.get()}));

	EXPECT_TRUE(Testing::loadsAsMesh(path, *mesh));

	// One byte a third into the file: inside the large arrays, well inside a parallel read.
	Testing::damageByte(path, 1.0 / 3, 0x10);
	EXPECT_FALSE(KestrionFile(path).load());
}
}
}
