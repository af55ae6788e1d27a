/*
 * Writes archives and reads them back in a temporary folder, checking both directions of the zip
 * code. On the writing side, entries are added and close() puts the finished archive in place; a
 * failed add or a missing close must leave the former target and no work file. On the reading
 * side, archives crafted byte by byte are opened, and extraction must refuse bad names, sizes and
 * ratios with a logged reason. Many checks therefore compare three things: the return value, the
 * captured log and the listing of the folder.
 */
#include "tests/support/LogCapture.h"
#include "host/core/TemporaryDirectory.h"
#include "host/core/ZipArchive.h"
#include "tests/support/Files.h"
#include "tests/support/HostileArchives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace Kestrion
{
namespace
{
using namespace Compression::zip;
using Filesystem::Path;
namespace fs = std::filesystem;

// The stream is a temporary, so the content is flushed and the file closed before the function
// returns.
void writeFile(const fs::path& path, const std::string& content)
{
	fs::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary) << content;
}

bool contains(const std::vector<std::string>& texts, const std::string& part)
{
	return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// Gives each test a temporary folder of its own, so counts of the files in it are exact.
class Zip : public ::testing::Test
{
protected:
	fs::path path(const std::string& name) const { return m_folder.path().stdPath() / name; }
	Filesystem::TemporaryDirectory m_folder;
};

TEST_F(Zip, WritesATreeAndExtractsTheSameTree)
{
	std::string binary(300000, '\0');
	// Repeatable bytes that are not uniform: index 1 gives 7919 >> 3 = 989, stored as its low byte
	// 221, and index 2 gives 1979, stored as 187.
	for (std::size_t i = 0; i < binary.size(); ++i)
		binary[i] = static_cast<char>((i * 7919) >> 3);
	writeFile(path("tree/metadata.json"), "{\"version\": \"1.0\"}");
	writeFile(path("tree/A/metadata.json"), "{}");
	writeFile(path("tree/A/mesh.stl"), binary);
	fs::create_directories(path("tree/Empty"));

	ZipArchive out(Path(path("out.zip")), ExistingArchivePolicy::Overwrite);
	for (const char* name : {"metadata.json", "A", "Empty"})
		ASSERT_TRUE(out.add(Path(path("tree") / name), CompressionAlgorithm::Deflate, CompressionLevel::Fastest)) << name;
	ASSERT_TRUE(out.close());
	// The listing is recursive: five names inside the tree, plus "tree" itself and "out.zip", make
	// seven. An eighth would be a leftover.
	EXPECT_EQ(Testing::listing(m_folder.path().stdPath()).size(), Testing::listing(path("tree")).size() + 2) << "no work file left beside the archive";

	ZipArchive in(Path(path("out.zip")), ExistingArchivePolicy::Open);
	// Added names keep the order of the add calls, while the contents of a folder come sorted:
	// "A/mesh.stl" precedes "A/metadata.json". The empty folder survives only through its own
	// "Empty/" entry.
	EXPECT_EQ(in.entryNames(), (std::vector<std::string>{"metadata.json", "A/", "A/mesh.stl", "A/metadata.json", "Empty/"}));
	EXPECT_EQ(in.extractSingle(Path("A/mesh.stl"))->toString(), binary);
	fs::create_directories(path("copy"));
	ASSERT_TRUE(in.extractAll(Filesystem::Directory(Path(path("copy")))));
	EXPECT_EQ(Testing::listing(path("copy")), Testing::listing(path("tree")));
	EXPECT_EQ(Testing::readFileBytes(path("copy/A/mesh.stl")), binary);

	Log::ScopedCapture log;
	EXPECT_FALSE(in.extractSingle(Path("absent.txt")));
	// A folder entry exists in the archive but has no content to return, so it fails like an
	// absent one.
	EXPECT_FALSE(in.extractSingle(Path("A/")));
	EXPECT_TRUE(contains(log.texts(Log::Error), "has no entry absent.txt"));
}

TEST_F(Zip, AnArchiveWithoutEntriesIsStillWritten)
{
	// A name of the 255 bytes a file system allows, longer than the one the archive is built under.
	for (const std::string& name : {std::string("empty.zip"), std::string(251, 'e') + ".zip"})
	{
		// 251 letters and ".zip" make 255 bytes, so a work name formed by lengthening the target's
		// name would not fit.
		ZipArchive out(Path(path(name)), ExistingArchivePolicy::Overwrite);
		ASSERT_TRUE(out.close());
		ZipArchive in(Path(path(name)), ExistingArchivePolicy::Open);
		ASSERT_TRUE(in.isOpen());
		EXPECT_TRUE(in.entryNames().empty());
	}
}

TEST_F(Zip, TheTargetIsReplacedWholeOrNotAtAll)
{
	writeFile(path("victim.txt"), "keep me");
	// The target is a link to a file outside the archive's business: the link itself has to be
	// replaced, not the file it points to.
	fs::create_symlink(path("victim.txt"), path("link.zip"));
	writeFile(path("content.txt"), "content");
	{
		ZipArchive out(Path(path("link.zip")), ExistingArchivePolicy::Overwrite);
		ASSERT_TRUE(out.add(Path(path("content.txt"))));
		ASSERT_TRUE(out.close());
	}
	EXPECT_EQ(Testing::readFileBytes(path("victim.txt")), "keep me") << "the link was followed";
	EXPECT_FALSE(fs::is_symlink(path("link.zip")));
	EXPECT_EQ(ZipArchive(Path(path("link.zip")), ExistingArchivePolicy::Open).entryNames(), std::vector<std::string>{"content.txt"});

	// A failed add fails the close and leaves the former archive in place, and no work file.
	const std::string before = Testing::readFileBytes(path("link.zip"));
	// Taken before the failing attempts, so that a work file left by either of them shows up as a
	// higher count.
	const std::size_t files = Testing::listing(m_folder.path().stdPath()).size();
	Log::ScopedCapture log;
	{
		ZipArchive out(Path(path("link.zip")), ExistingArchivePolicy::Overwrite);
		EXPECT_TRUE(out.add(Path(path("content.txt"))));
		EXPECT_FALSE(out.add(Path(path("absent.txt"))));
		// One failed add spoils the whole archive, even though the add before it succeeded; a
		// partial archive must not replace a good one.
		EXPECT_FALSE(out.close());
	}
	EXPECT_EQ(Testing::readFileBytes(path("link.zip")), before);
	EXPECT_EQ(Testing::listing(m_folder.path().stdPath()).size(), files);
	EXPECT_TRUE(contains(log.texts(Log::Error), "an entry could not be added"));

	// Not closed: discarded.
	{
		// Destroying the archive without close() has to drop the work file and leave the target
		// uncreated.
		ZipArchive out(Path(path("never.zip")), ExistingArchivePolicy::Overwrite);
		EXPECT_TRUE(out.add(Path(path("content.txt"))));
	}
	EXPECT_FALSE(fs::exists(path("never.zip")));
	EXPECT_EQ(Testing::listing(m_folder.path().stdPath()).size(), files);

	// Links inside an added folder are refused, not followed.
	fs::create_directories(path("withlink"));
	// The link is below the added folder, not the path given to add(), so the refusal has to come
	// from the walk through the folder.
	fs::create_symlink("/etc", path("withlink/etc"));
	ZipArchive out(Path(path("other.zip")), ExistingArchivePolicy::Overwrite);
	EXPECT_FALSE(out.add(Path(path("withlink"))));
	EXPECT_FALSE(out.close());
}

TEST_F(Zip, EntriesAreNamedAsTheReaderTakesThemOrNotAddedAtAll)
{
	writeFile(path("tree/src/sub/a.txt"), "a");
	// On the file system this is one file whose name contains a backslash, not a file in a
	// subfolder.
	writeFile(path("tree/odd/back\\slash.txt"), "b");
	// A folder given with a trailing "/" or through ".." is added under its own name.
	const std::vector<std::string> srcEntries{"src/", "src/sub/", "src/sub/a.txt"};
	// The last part of the cleaned path names the entries: "tree/src/sub/.." resolves to
	// "tree/src" and gives "src/", while "tree/src/sub//" gives "sub/".
	for (const auto& [given, entries] : {std::pair<std::string, std::vector<std::string>>{"tree/src/", srcEntries},
			 {"tree/src/sub/..", srcEntries}, {"tree/src/sub//", {"sub/", "sub/a.txt"}}})
	{
		SCOPED_TRACE(given);
		{
			ZipArchive out(Path(path("named.zip")), ExistingArchivePolicy::Overwrite);
			EXPECT_TRUE(out.add(Path(path(given))));
			ASSERT_TRUE(out.close());
		}
		EXPECT_EQ(ZipArchive(Path(path("named.zip")), ExistingArchivePolicy::Open).entryNames(), entries);
	}
	// Names the reader refuses (a whole archive for one of them) make the add and the close fail.
	const std::string before = Testing::readFileBytes(path("named.zip"));
	// The bad name is reached once by walking its folder and once directly; both ways have to
	// refuse it.
	for (const char* given : {"tree/odd", "tree/odd/back\\slash.txt"})
	{
		SCOPED_TRACE(given);
		Log::ScopedCapture log;
		{
			ZipArchive out(Path(path("named.zip")), ExistingArchivePolicy::Overwrite);
			EXPECT_FALSE(out.add(Path(path(given))));
			EXPECT_FALSE(out.close());
		}
		EXPECT_TRUE(contains(log.texts(Log::Error), "backslash in name")) << ::testing::PrintToString(log.texts());
		// The archive from the last good round above is still there, byte for byte.
		EXPECT_EQ(Testing::readFileBytes(path("named.zip")), before);
	}
}

TEST_F(Zip, ATargetThatIsAPipeIsRefusedAndStaysAPipe)
{
	writeFile(path("content.txt"), "content");
	// Opening a pipe for writing can block until a reader comes, and renaming over it would
	// destroy it, so the target's type has to be settled first.
	ASSERT_EQ(::mkfifo(path("pipe.zip").c_str(), 0600), 0);
	Log::ScopedCapture log;
	{
		ZipArchive out(Path(path("pipe.zip")), ExistingArchivePolicy::Overwrite);
		EXPECT_FALSE(out.isOpen());
		// Calls on an archive that did not open must fail quietly rather than crash.
		EXPECT_FALSE(out.add(Path(path("content.txt"))));
		EXPECT_FALSE(out.close());
	}
	EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path("pipe.zip"))));
	EXPECT_TRUE(contains(log.texts(Log::Error), "pipe.zip: it is not a regular file"));
	EXPECT_EQ(Testing::listing(m_folder.path().stdPath()).size(), 2u) << "no work file left beside the pipe";
}

TEST_F(Zip, HostileArchivesAreRefusedAndWriteNothingOutsideTheTarget)
{
	for (const Testing::HostileArchive& archive : Testing::hostileArchives())
	{
		SCOPED_TRACE(archive.label);
		// Each archive gets its own sandbox with the target one level down, so an entry that
		// climbs out by one "../" lands beside "archive.zip" and is caught by the listing.
		const fs::path sandbox = path(archive.label);
		fs::create_directories(sandbox / "target");
		Testing::writeBytes((sandbox / "archive.zip").string(), archive.bytes);
		Log::ScopedCapture log;
		ZipArchive zip(Path(sandbox / "archive.zip"), ExistingArchivePolicy::Open);
		EXPECT_FALSE(zip.extractAll(Filesystem::Directory(Path(sandbox / "target"))));
		// Without a given reason, any logged error will do, but a silent refusal still fails the
		// test.
		if (!archive.reason.empty())
			EXPECT_TRUE(contains(log.texts(Log::Error), archive.reason)) << ::testing::PrintToString(log.texts());
		else
			EXPECT_FALSE(log.texts(Log::Error).empty());
		const std::vector<std::string> left = Testing::listing(sandbox);
		// rfind with position 0 matches only at the start, so it accepts "target" and whatever
		// lies below it.
		EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](const std::string& n) { return n == "archive.zip" || n.rfind("target", 0) == 0; }))
			<< ::testing::PrintToString(left);
	}
	EXPECT_FALSE(fs::exists(Testing::absoluteVictim()));
	// Two levels above a target, where "../../evil.txt" would end up.
	EXPECT_FALSE(fs::exists(path("evil.txt")));
}

TEST_F(Zip, LimitsOnCountSizeAndRatio)
{
	std::vector<Testing::ZipEntrySpec> many;
	// Six entries of 1000 bytes: one more than the limit of 5 entries, and 6000 bytes against the
	// limit of 5500.
	for (int i = 0; i < 6; ++i)
		many.push_back(Testing::zipEntry("f" + std::to_string(i), std::string(1000, static_cast<char>('a' + i))));
	Testing::writeBytes(path("many.zip").string(), Testing::zipBytes(many));
	Testing::writeBytes(path("zeros.zip").string(), Testing::zipBytes({Testing::zipEntry("zeros", std::string(200000, '\0'), true)}));

	struct Case
	{
		std::string file;
		ExtractionLimits limits;
		std::string reason;
	};
	ExtractionLimits fewEntries;
	fewEntries.maxEntries = 5;
	ExtractionLimits fewBytes;
	fewBytes.maxTotalBytes = 5500;
	ExtractionLimits lowRatio;
	// At a ratio of 50 the 200000 zeros would need at least 4000 compressed bytes; deflate packs
	// them far smaller.
	lowRatio.maxRatio = 50;
	lowRatio.ratioFreeBytes = 1000;
	for (const Case& c : {Case{"many.zip", fewEntries, "6 entries, more than the 5 allowed"}, Case{"many.zip", fewBytes, "more than 5500 bytes"},
			 Case{"zeros.zip", lowRatio, "expands more than the allowed ratio"}})
	{
		Log::ScopedCapture log;
		ZipArchive zip(Path(path(c.file)), ExistingArchivePolicy::Open);
		zip.setLimits(c.limits);
		// Named after the reason, because "many.zip" is used by two cases and each needs an empty
		// folder.
		fs::create_directories(path("out-" + c.reason));
		EXPECT_FALSE(zip.extractAll(Filesystem::Directory(Path(path("out-" + c.reason)))));
		EXPECT_TRUE(contains(log.texts(Log::Error), c.reason)) << ::testing::PrintToString(log.texts());
		// An empty folder shows that the limits are applied before the first entry is written, not
		// when the budget runs out midway.
		EXPECT_TRUE(fs::is_empty(path("out-" + c.reason)));
	}
	// The defaults let both through.
	for (const char* file : {"many.zip", "zeros.zip"})
		EXPECT_EQ(ZipArchive(Path(path(file)), ExistingArchivePolicy::Open).entryNames().empty(), false) << file;
}
TEST_F(Zip, OnlyTheWantedEntriesAreReadAndTheyAloneCountAgainstTheBudgetAndTheirCaps)
{
	Testing::writeBytes(path("mixed.zip").string(),
		Testing::zipBytes({Testing::zipEntry("S/metadata.json", "{}"), Testing::zipEntry("junk.bin", std::string(400000, '\0'), true),
			Testing::zipEntry("S/big.stl", std::string(3000, 'x'))}));
	ExtractionLimits limits;
	limits.maxTotalBytes = 4000;
	// Captures `limits` by reference, so the budget changed between the calls below applies to the
	// next one. An empty `cap` sets no limit per entry.
	const auto extract = [&](const std::string& folder, const std::function<bool(const std::string&)>& wanted,
							 const std::function<std::uint64_t(const std::string&)>& cap = {}) {
		fs::create_directories(path(folder));
		ZipArchive zip(Path(path("mixed.zip")), ExistingArchivePolicy::Open);
		zip.setLimits(limits);
		return zip.extractAll(Filesystem::Directory(Path(path(folder))), wanted, cap);
	};
	Log::ScopedCapture log;
	// The unwanted entry is never written and never counted.
	EXPECT_TRUE(extract("some", [](const std::string& name) { return name != "junk.bin"; }));
	EXPECT_EQ(Testing::listing(path("some")), (std::vector<std::string>{"S", "S/big.stl", "S/metadata.json"}));
	EXPECT_TRUE(log.texts(Log::Error).empty());
	// Over the budget: refused at the entry that passes it, before anything is written.
	limits.maxTotalBytes = 3001;
	// The wanted entries hold 2 + 3000 = 3002 bytes, one more than the budget, so the second of
	// them is the one named.
	EXPECT_FALSE(extract("over", [](const std::string& name) { return name != "junk.bin"; }));
	EXPECT_TRUE(contains(log.texts(Log::Error), "entry \"S/big.stl\" takes the entries read to more than 3001 bytes uncompressed"))
		<< ::testing::PrintToString(log.texts());
	EXPECT_TRUE(fs::is_empty(path("over")));
	// Over an entry's own cap: refused as well before anything is written, an unwanted entry
	// beyond the cap never looked at.
	log.clear();
	limits.maxTotalBytes = 4000;
	// One byte short for "S/big.stl". The 10 bytes suffice for the 2 of "S/metadata.json" but not
	// for the 400000 of "junk.bin", which would be reported if it were checked. The budget is back
	// at 4000, so only a cap can refuse.
	const auto cap = [](const std::string& name) { return name == "S/big.stl" ? std::uint64_t(2999) : std::uint64_t(10); };
	EXPECT_FALSE(extract("capped", [](const std::string& name) { return name != "junk.bin"; }, cap));
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"Refusing archive " + path("mixed.zip").string() +
										 ": entry \"S/big.stl\" holds 3000 bytes uncompressed, more than the 2999 allowed"});
	EXPECT_TRUE(fs::is_empty(path("capped")));
}
TEST_F(Zip, OneEntryIsReadUnderItsCapAsItInflates)
{
	// 64 MiB of blanks in 64 KiB of deflate data, an entry that lies about its size, a sound one.
	Testing::ZipEntrySpec liar = Testing::zipEntry("liar.txt", std::string(2 << 20, 'x'), true);
	// The data inflates to 2 MiB, while the entry declares 100 bytes.
	liar.declaredSize = 100;
	const std::string sound = "a sound entry, read in pieces";
	Testing::writeBytes(path("mixed.zip").string(),
		Testing::zipBytes({Testing::bombEntry("bomb.json", "{", " ", std::uint64_t(64) << 20, "}"), liar, Testing::zipEntry("sound.txt", sound, true)}));
	ZipArchive zip(Path(path("mixed.zip")), ExistingArchivePolicy::Open);
	Log::ScopedCapture log;

	// Refused on what it declares, before a byte is inflated.
	EXPECT_FALSE(zip.openEntry(Path("bomb.json"), std::uint64_t(1) << 20));
	EXPECT_FALSE(zip.extractSingle(Path("bomb.json"), std::uint64_t(1) << 20));
	// 64 MiB of blanks and the two braces make 67108864 + 2 bytes. Both ways of reading log the
	// same refusal, hence two equal messages.
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>(2, "Refusing archive " + path("mixed.zip").string() +
		": entry \"bomb.json\" holds 67108866 bytes uncompressed, more than the 1048576 allowed"));
	// Refused where it inflates beyond what it declared, whatever the cap.
	log.clear();
	// The cap of 1 GiB is far above the real 2 MiB, so only the declared size can stop this read.
	const auto reader = zip.openEntry(Path("liar.txt"), std::uint64_t(1) << 30);
	ASSERT_TRUE(reader);
	std::vector<char> piece(4096);
	std::optional<std::size_t> got;
	std::uint64_t total = 0;
	// read() returns a count, 0 at the end of the entry, or nothing on failure. The loop ends on
	// either of the last two, and `got` tells them apart afterwards.
	while ((got = reader->read(piece.data(), piece.size())) && *got > 0)
		total += *got;
	EXPECT_FALSE(got);
	EXPECT_LE(total, 100u);
	EXPECT_TRUE(contains(log.texts(Log::Error), "entry \"liar.txt\" inflates beyond its declared size")) << ::testing::PrintToString(log.texts());
	// A failed reader stays failed: a further call must not resume with the excess data.
	EXPECT_FALSE(reader->read(piece.data(), piece.size()));

	log.clear();
	std::string pieces;
	// The cap is inclusive: an entry of exactly that size is allowed.
	const auto soundReader = zip.openEntry(Path("sound.txt"), sound.size());
	ASSERT_TRUE(soundReader);
	// Reading 3 bytes at a time splits the 29 bytes unevenly, so the last piece is shorter than
	// the room offered.
	while ((got = soundReader->read(piece.data(), 3)) && *got > 0)
		pieces.append(piece.data(), *got);
	EXPECT_EQ(pieces, sound);
	EXPECT_EQ(zip.extractSingle(Path("sound.txt"), sound.size())->toString(), sound);
	EXPECT_TRUE(log.texts(Log::Error).empty()) << ::testing::PrintToString(log.texts());
}
}
}
