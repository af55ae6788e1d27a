// The block checksums run on wider vectors where the processor has them and on the baseline
// elsewhere: every code gives XXH3's values, so files move between processors both ways, and a
// damaged file is refused whichever code reads it.
#include "IoFixtures.h"

#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/Xxh3Kernels.h"

#include <gtest/gtest.h>
#include <xxhash.h>


namespace Kestrion
{
namespace
{
using KestrionFileFormat::ChecksumCode;

/// Restores the default code when a test ends, passed or not.
struct ChecksumCodeGuard
{
	~ChecksumCodeGuard() { KestrionFileFormat::setChecksumCode(ChecksumCode::Widest); }
};

std::vector<unsigned char> noise(std::size_t size)
{
	std::vector<unsigned char> bytes(size);
	std::uint64_t x = 0x9e3779b97f4a7c15u;
	for (unsigned char& b : bytes)
	{
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		b = static_cast<unsigned char>(x >> 24);
	}
	return bytes;
}

TEST(ChecksumCode, EveryKernelTheProcessorRunsGivesTheLibrarysValuesWholeAndInPieces)
{
	std::vector<std::pair<const char*, const KestrionFileFormat::Xxh3::Kernels*>> kernels;
#if defined(__x86_64__) && defined(__GNUC__)
	if (__builtin_cpu_supports("avx2"))
		kernels.emplace_back("avx2", &KestrionFileFormat::Xxh3::avx2);
	if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
		kernels.emplace_back("avx512", &KestrionFileFormat::Xxh3::avx512);
#endif
	if (kernels.empty())
		GTEST_SKIP() << "no wide kernels on this processor";
	const std::vector<unsigned char> bytes = noise((std::size_t(3) << 20) + 77);
	// Each of XXH3's length classes and stripe and block boundaries, and past them.
	const std::size_t sizes[] = {0, 1, 3, 4, 8, 9, 16, 17, 128, 129, 240, 241, 1023, 1024, 1025, 16384, 65537, bytes.size()};
	for (const auto& [name, k] : kernels)
	{
		for (const std::size_t size : sizes)
			EXPECT_EQ(k->hash(bytes.data(), size), XXH3_64bits(bytes.data(), size)) << name << " " << size;

		// Streamed in uneven pieces that cut through the internal buffer at every phase.
		XXH3_state_t* state = XXH3_createState();
		k->reset(state);
		std::size_t done = 0;
		for (std::size_t piece = 1; done < bytes.size(); piece = piece * 3 + 5)
		{
			const std::size_t length = std::min(piece % 300'000, bytes.size() - done);
			k->update(state, bytes.data() + done, length);
			done += length;
		}
		EXPECT_EQ(k->digest(state), XXH3_64bits(bytes.data(), bytes.size())) << name;
		XXH3_freeState(state);
	}
}

TEST(ChecksumCode, TheChoiceOfCodeNeverChangesAValue)
{
	const ChecksumCodeGuard guard;
	const std::vector<unsigned char> bytes = noise((std::size_t(1) << 20) + 5);
	for (const ChecksumCode code : {ChecksumCode::Baseline, ChecksumCode::Widest})
	{
		KestrionFileFormat::setChecksumCode(code);
		KestrionFileFormat::ChecksumState state;
		state.update(bytes.data(), 1000);
		state.update(bytes.data() + 1000, bytes.size() - 1000);
		EXPECT_EQ(state.value(), XXH3_64bits(bytes.data(), bytes.size()));
		EXPECT_EQ(KestrionFileFormat::checksum(bytes.data(), 333), XXH3_64bits(bytes.data(), 333));
	}
}

TEST(ChecksumCode, FilesWrittenByOneCodeLoadWithTheOtherAndDamageIsFoundByBoth)
{
	const ChecksumCodeGuard guard;
	const std::unique_ptr<Mesh> mesh = Testing::largeMesh();
	Filesystem::TemporaryDirectory folder;
	// The baseline code is the library's XXH3, which every file so far was written with.
	for (const auto& [writer, reader] : {std::pair{ChecksumCode::Baseline, ChecksumCode::Widest},
			 std::pair{ChecksumCode::Widest, ChecksumCode::Baseline}})
	{
		SCOPED_TRACE(writer == ChecksumCode::Baseline ? "written by the baseline" : "written by the widest");
		const std::string path = folder.path().string() + "/mesh.kvx";
		KestrionFileFormat::setChecksumCode(writer);
		ASSERT_TRUE(KestrionFile(path).save({mesh.get()}));

		KestrionFileFormat::setChecksumCode(reader);
		EXPECT_TRUE(Testing::loadsAsMesh(path, *mesh));

		Testing::damageByte(path, 2.0 / 3, 0x01);
		for (const ChecksumCode code : {ChecksumCode::Baseline, ChecksumCode::Widest})
		{
			KestrionFileFormat::setChecksumCode(code);
			EXPECT_FALSE(KestrionFile(path).load());
		}
	}
}
}
}
