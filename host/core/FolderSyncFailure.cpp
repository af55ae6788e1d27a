/*
 * Words the reason for one file or a set, with the cause at its end.
 */
#include "host/core/FolderSyncFailure.h"

namespace Kestrion::Filesystem
{
std::string unsyncedFolderReason(bool together, const std::string& cause)
{
	return std::string(together ? "the new files are all in place" : "the new file is in place") +
		", but its folder could not be synced to the disk: " + cause;
}
}
