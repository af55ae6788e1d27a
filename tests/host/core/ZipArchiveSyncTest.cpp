// An archive whose folder cannot be put on the disk after it replaced the target: the failure
// says the new archive is in place.
#include "host/core/TemporaryDirectory.h"
#include "host/core/ZipArchive.h"
#include "tests/host/core/FailingFolderSync.h"
#include "tests/support/Files.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace Kestrion
{
namespace
{
using namespace Compression::zip;

TEST(ZipArchiveSync, AFolderThatCannotBeSyncedIsReportedWithTheNewArchiveInPlace)
{
	Filesystem::TemporaryDirectory folder;
	const std::filesystem::path root = folder.path().stdPath();
	std::ofstream(root / "content.txt", std::ios::binary) << "content";
	std::ofstream(root / "out.zip", std::ios::binary) << "former";
	Log::ScopedCapture log;
	bool closed = true;
	{
		// The block destroys the writer before the target is read back.
		ZipArchive out(Filesystem::Path(root / "out.zip"), ExistingArchivePolicy::Overwrite);
		ASSERT_TRUE(out.add(Filesystem::Path(root / "content.txt")));
		// The failure is switched on after the add and off again after the close, so it affects
		// the close alone.
		Testing::failFolderSync = true;
		closed = out.close();
		Testing::failFolderSync = false;
	}
	// A false result does not mean that the target is unchanged: close() reports the failed sync
	// although the replacement has already happened.
	EXPECT_FALSE(closed);
	// Reading "content.txt" back proves that the "former" bytes are gone and that the new archive
	// is complete enough to open.
	EXPECT_EQ(ZipArchive(Filesystem::Path(root / "out.zip"), ExistingArchivePolicy::Open).entryNames(), std::vector<std::string>{"content.txt"});
	ASSERT_EQ(log.texts(Log::Error).size(), 1u);
	const std::string text = log.texts(Log::Error).front();
	EXPECT_EQ(text, "Failed to write archive " + (root / "out.zip").string() +
		": the new archive is in place, but its folder could not be synced to the disk: Input/output error");
}
}
}
