#pragma once

#include <atomic>

namespace Kestrion::Testing
{
/// While set, the C library's fsync fails on folders with `folderSyncError` (EIO, as on a failing
/// device, unless a test says otherwise): the test program's definition takes the place of the C
/// library's for the libraries it loads.
extern std::atomic<bool> failFolderSync;
extern std::atomic<int> folderSyncError;
}
