// Properties saved as JSON whose folder cannot be put on the disk after the rename: the failure
// says the new file is in place, since the former one is gone.
#include "host/core/PropertiesIO.h"
#include "host/core/TemporaryDirectory.h"
#include "tests/host/core/FailingFolderSync.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace Kestrion
{
namespace
{
TEST(PropertiesIOSync, AFolderThatCannotBeSyncedIsReportedWithTheNewFileInPlace)
{
	Filesystem::TemporaryDirectory folder;
	const std::string path = (folder.path().stdPath() / "saved.json").string();
	// The former content is no JSON, so the reread below can succeed only if the new file took its
	// place. The temporary stream closes at the end of the statement, before the save starts.
	std::ofstream(path, std::ios::binary) << "former";
	Properties properties;
	properties.setParam("answer", 42);
	Log::ScopedCapture log;
	// The switch outlives the test, so it goes back before the first assertion: a failing ASSERT
	// returns at once and would leave it on for later tests.
	Testing::failFolderSync = true;
	const bool saved = PropertiesIO::saveToJSON(properties, path);
	Testing::failFolderSync = false;
	EXPECT_FALSE(saved);
	const std::unique_ptr<Properties> reread = PropertiesIO::loadFromJSON(path);
	ASSERT_TRUE(reread);
	EXPECT_EQ(reread->paramText("answer").value_or(""), "42");
	ASSERT_EQ(log.texts(Log::Error).size(), 1u);
	EXPECT_EQ(log.texts(Log::Error).front(),
		"Could not write properties to '" + path + "': the new file is in place, but its folder could not be synced to the disk: Input/output error");
}

TEST(PropertiesIOSync, AFileSystemThatCannotSyncFoldersTakesTheSave)
{
	Filesystem::TemporaryDirectory folder;
	const std::string path = (folder.path().stdPath() / "saved.json").string();
	Properties properties;
	properties.setParam("answer", 42);
	// With either of these errors the save counts as done and logs no error, unlike the EIO case
	// above.
	for (const int error : {EINVAL, ENOTSUP})
	{
		// A capture for each pass keeps one error's log out of the other's check.
		Log::ScopedCapture log;
		Testing::folderSyncError = error;
		Testing::failFolderSync = true;
		const bool saved = PropertiesIO::saveToJSON(properties, path);
		Testing::failFolderSync = false;
		// EIO goes back because the test above expects its text, "Input/output error".
		Testing::folderSyncError = EIO;
		EXPECT_TRUE(saved) << error;
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{}) << error;
	}
}
}
}
