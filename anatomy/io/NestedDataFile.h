#pragma once

#include <iosfwd>
#include <memory>

namespace Kestrion
{
class DataList;
class OwningDataList;
class Progress;
class Properties;

/// The nested data file that is the payload of the collection and set blocks.
namespace NestedDataFile
{
/// Writes the tree and the objects as a nested file on the block's stream (compression options
/// 65, 0, 0, 0). False, with "Failed to save KestrionFile data." in the category, when it fails;
/// false without an error line when `progress` (may be null) was cancelled.
bool save(std::ostream& out, std::unique_ptr<Properties> tree, const DataList& data, const char* category, Progress* progress);
/// What a block says while its nested file is read: the blocks share the steps, each keeps its
/// own words. `newerVersion` and `olderVersion` are format texts given the file's "Version" and
/// the block's own version, in that order.
struct LoadMessages
{
	const char* category;
	const char* noTree;
	const char* newerVersion;
	const char* olderVersion;
};

/// Reads the nested file at the stream's position and leaves the stream right after it. False,
/// with "Failed to load KestrionFile data." or `messages.noTree`, when the bytes are no file or it
/// has no properties tree; false without an error line when `progress` (may be null) was
/// cancelled. The tree's "Version" (0 when
/// absent) is then held against `blockVersion`: another version only warns, as the block goes on
/// to read what it can.
bool load(std::istream& in, OwningDataList& data, std::unique_ptr<Properties>& tree, int blockVersion, const LoadMessages& messages,
	Progress* progress);
}
}
