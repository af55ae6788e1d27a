/*
 * Defines fsync for the test program, so that syncing a folder can be made to fail while other
 * descriptors still reach the kernel.
 */
#include "tests/host/core/FailingFolderSync.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

std::atomic<bool> Kestrion::Testing::failFolderSync{false};
std::atomic<int> Kestrion::Testing::folderSyncError{EIO};

extern "C" int fsync(int descriptor)
{
	struct stat status = {};
	if (Kestrion::Testing::failFolderSync && ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode))
	{
		errno = Kestrion::Testing::folderSyncError;
		return -1;
	}
	// Calling fsync by name here would recurse without end.
	return static_cast<int>(::syscall(SYS_fsync, descriptor));
}
