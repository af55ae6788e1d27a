/*
 * Checks what the file loader accepts and how it refuses. Files are written into temporary folders
 * through the native format's own writer, whole or cut short, or as plain text, and then loaded by
 * path. Refusals are judged by the empty result together with the logged errors. The last test
 * swaps the file for a pipe while a load is under way.
 */
#include "tests/support/LogCapture.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/FileLoader.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/mesh/PointCloud.h"
#include "tests/host/lib/io/IoFixtures.h"
#include "tests/support/SignalAfterCall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace Kestrion
{
namespace
{
TEST(FileLoader, LoadsTheObjectsOfANativeFileWhateverItsName)
{
	Filesystem::TemporaryDirectory folder;
	const auto cloud = Testing::cloud();
	// The extension is deliberately not the native one, so only the content can identify the
	// format.
	const std::string path = (folder.path() / "points.bin").string();
	ASSERT_TRUE(KestrionFile(path).save(DataList{cloud.get()}));

	std::optional<OwningDataList> loaded = IO::FileLoader(path).load();
	ASSERT_TRUE(loaded);
	ASSERT_EQ(loaded->size(), 1u);
	const auto* back = dynamic_cast<const PointCloud*>(loaded->get(0));
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->size(), cloud->size());
}

TEST(FileLoader, MissingForeignAndDamagedFilesGiveNothingAndSayWhy)
{
	Filesystem::TemporaryDirectory folder;
	const std::string foreign = (folder.path() / "foreign.kvx").string();
	std::ofstream(foreign) << "solid mesh\nendsolid\n";
	const std::string damaged = (folder.path() / "damaged.kvx").string();
	{
		const auto cloud = Testing::cloud();
		std::vector<char> bytes;
		ASSERT_TRUE(KestrionFile(bytes).save(DataList{cloud.get()}));
		// Keeping just the first half leaves the beginning of a native file intact, so it gets
		// past the check that turns away the foreign file and fails in the reader.
		std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
	}
	const std::pair<std::string, std::string> cases[] = {
		{(folder.path() / "none.kvx").string(), "no such file"},
		{folder.path().string(), "no such file"},
		{foreign, "not a native data file"},
		{damaged, ""},  // the reader says what is wrong
	};
	for (const auto& [path, reason] : cases)
	{
		// A fresh capture for each path keeps the errors of one case from satisfying the next.
		Log::ScopedCapture capture;
		EXPECT_FALSE(IO::FileLoader(path).load()) << path;
		const std::vector<std::string> errors = capture.sink().texts(Log::Error);
		ASSERT_FALSE(errors.empty()) << path;
		EXPECT_NE(errors.front().find(reason), std::string::npos) << errors.front();
	}
}

TEST(FileLoader, AFileReplacedByAPipeOnceLookedAtIsRefusedWithoutWaiting)
{
	// The swap has to happen right after one particular system call, which needs support from the
	// machine.
	if (!Testing::canSignalAfterCall)
		GTEST_SKIP() << "system calls are not told apart on this machine";
	Filesystem::TemporaryDirectory folder;
	const auto cloud = Testing::cloud();
	const std::string path = (folder.path() / "sample.kvx").string();
	ASSERT_TRUE(KestrionFile(path).save(DataList{cloud.get()}));
	// A pipe put in its place right after the loader saw a file there: opened as a file is, the
	// load would wait for a writer for ever.
	const int status = Testing::actAfterCall(
		[&] { std::_Exit(IO::FileLoader(path).load() ? 0 : 3); },
		[&](const Testing::SystemCall& call) { return call.number == SYS_newfstatat && call.text(call.arguments[1]) == path; }, 1,
		[&](pid_t) {
			// The file must go first, because mkfifo fails when the path already exists.
			std::remove(path.c_str());
			::mkfifo(path.c_str(), 0600);
		},
		10);
	ASSERT_NE(status, Testing::stillRunning) << "the load waited on the pipe";
	// The child exits with 3 when the load gives nothing and with 0 when it gives data, so 3 shows
	// an orderly refusal rather than a crash or a success.
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}
}
}
