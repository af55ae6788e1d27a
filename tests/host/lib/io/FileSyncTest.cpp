// Saves reach the disk before they replace a file, and the replacement itself is made durable:
// the calls are watched by interposing the C library's sync and rename functions.
#include "IoFixtures.h"

#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/NiftiFile.h"
#include "host/lib/io/PngFile.h"
#include "host/lib/io/StlFile.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace
{
std::mutex g_mutex;
std::vector<std::string> g_calls;
bool g_watching = false;
/// When not 0, folders refuse to be put on the disk with this error: EIO as a failing device
/// does, EINVAL or ENOTSUP as a file system that cannot sync a folder at all.
int g_folderSyncError = 0;

std::string pathOf(int descriptor)
{
	char target[PATH_MAX] = {};
	const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), target, sizeof target - 1);
	return length > 0 ? std::filesystem::path(std::string(target, static_cast<std::size_t>(length))).filename().string() : "?";
}

void note(const std::string& call)
{
	std::lock_guard<std::mutex> lock(g_mutex);
	if (g_watching)
		g_calls.push_back(call);
}
}

// The test program's definitions take the place of the C library's for the libraries it loads.
extern "C" int fdatasync(int descriptor)
{
	note("sync " + pathOf(descriptor));
	return static_cast<int>(::syscall(SYS_fdatasync, descriptor));
}

extern "C" int fsync(int descriptor)
{
	note("sync " + pathOf(descriptor));
	struct stat status = {};
	if (g_folderSyncError != 0 && ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode))
	{
		errno = g_folderSyncError;
		return -1;
	}
	return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

extern "C" int rename(const char* from, const char* to)
{
	note("rename to " + std::filesystem::path(to).filename().string());
	return static_cast<int>(::syscall(SYS_rename, from, to));
}

namespace Kestrion
{
namespace
{
using namespace Testing;

/// The calls a save made, with the temporary file's name replaced by "temporary".
std::vector<std::string> watch(const std::string& target, const std::function<bool()>& save)
{
	{
		std::lock_guard<std::mutex> lock(g_mutex);
		g_calls.clear();
		g_watching = true;
	}
	const bool saved = save();
	std::lock_guard<std::mutex> lock(g_mutex);
	g_watching = false;
	EXPECT_TRUE(saved);
	std::vector<std::string> calls;
	for (std::string call : g_calls)
	{
		const std::string file = call.substr(call.find_last_of(' ') + 1);
		if (file.rfind("." + target, 0) == 0)
			call = call.substr(0, call.find_last_of(' ') + 1) + "temporary";
		calls.push_back(call);
	}
	return calls;
}

TEST(FileSync, EverySaveIsOnTheDiskBeforeAndAfterItReplacesTheTarget)
{
	Filesystem::TemporaryDirectory folder;
	const std::string root = folder.path().string();
	const std::string folderName = std::filesystem::path(root).filename().string();
	auto mesh = tetrahedron();
	SharedImageSet images;
	images.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, 2, 2, 2)));
	const std::vector<std::string> expected = {"sync temporary", "rename to ", "sync " + folderName};
	const auto expectFor = [&](const std::string& name, const std::function<bool()>& save) {
		std::vector<std::string> want = expected;
		want[1] += name;
		EXPECT_EQ(watch(name, save), want) << name;
	};
	expectFor("data.kvx", [&] { return KestrionFile(root + "/data.kvx").save({mesh.get()}); });
	expectFor("mesh.stl", [&] { return StlFile::write(*mesh, root + "/mesh.stl"); });
	expectFor("image.nii", [&] { return NiftiFile::write(images, root + "/image.nii"); });
}
// Some network and user-space file systems cannot sync a folder at all: saving there works.
TEST(FileSync, AFolderOnAFileSystemThatCannotSyncFoldersTakesSaves)
{
	Filesystem::TemporaryDirectory folder;
	const std::string root = folder.path().string();
	auto mesh = tetrahedron();
	SharedImageSet images;
	images.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, 2, 2, 2)));
	for (const int error : {EINVAL, ENOTSUP})
	{
		Log::ScopedCapture log;
		g_folderSyncError = error;
		EXPECT_TRUE(KestrionFile(root + "/data.kvx").save({mesh.get()})) << error;
		EXPECT_TRUE(StlFile::write(*mesh, root + "/mesh.stl")) << error;
		EXPECT_TRUE(NiftiFile::write(images, root + "/image.nii")) << error;
		EXPECT_TRUE(PngFile::write(root + "/picture.png", 1, 1, {1, 2, 3, 255})) << error;
		g_folderSyncError = 0;
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{}) << error;
	}
}
// The rename is done when the folder cannot be synced: the failure must not read as if the former
// file were still there.
TEST(FileSync, AFolderThatCannotBeSyncedIsReportedWithTheNewFileInPlace)
{
	Filesystem::TemporaryDirectory folder;
	const std::string root = folder.path().string();
	auto mesh = tetrahedron();
	SharedImageSet images;
	images.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, 2, 2, 2)));
	struct Save
	{
		std::string name;
		std::function<bool(const std::string&)> save;
		std::string left;
	};
	const std::vector<Save> saves = {
		{"data.kvx", [&](const std::string& path) { return KestrionFile(path).save({mesh.get()}); }, "the new file is in place"},
		{"mesh.stl", [&](const std::string& path) { return StlFile::write(*mesh, path); }, "the new file is in place"},
		{"image.nii", [&](const std::string& path) { return NiftiFile::write(images, path); }, "the new file is in place"},
		{"picture.png", [](const std::string& path) { return PngFile::write(path, 1, 1, {1, 2, 3, 255}); },
			"the new files are all in place"},
	};
	for (const auto& [name, save, left] : saves)
	{
		const std::string path = root + "/" + name;
		std::ofstream(path, std::ios::binary) << "former";
		Log::ScopedCapture log;
		g_folderSyncError = EIO;
		const bool saved = save(path);
		g_folderSyncError = 0;
		EXPECT_FALSE(saved) << name;
		EXPECT_NE(readFileBytes(path), "former") << name;
		ASSERT_EQ(log.texts(Log::Error).size(), 1u) << name;
		const std::string text = log.texts(Log::Error).front();
		EXPECT_NE(text.find(path), std::string::npos) << text;
		EXPECT_NE(text.find(": " + left + ", but its folder could not be synced to the disk: "), std::string::npos) << text;
	}
}
}
}
