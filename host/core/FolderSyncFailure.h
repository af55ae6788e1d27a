#pragma once

#include <string>

namespace Kestrion::Filesystem
{
/// Why a save failed whose rename over its target was done but whose folder could not be put on
/// the disk: the rename cannot be taken back, so the reason says the former file is gone.
/// `together`: every file of a set saved together is in place. `cause`: why the sync failed.
std::string unsyncedFolderReason(bool together, const std::string& cause);
}
