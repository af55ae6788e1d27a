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
/// 65, 0, 0, 0). False, with "Failed to save KestrionFile data." in the category, when it fails
/// or `progress` (may be null) was cancelled.
bool save(std::ostream& out, std::unique_ptr<Properties> tree, const DataList& data, const char* category, Progress* progress);
/// Reads the nested file at the stream's position and leaves the stream right after it. False,
/// with "Failed to load KestrionFile data." or `noTreeMessage` in the category, when the bytes
/// are no file, it has no properties tree, or `progress` (may be null) was cancelled.
bool load(std::istream& in, OwningDataList& data, std::unique_ptr<Properties>& tree, const char* category, const char* noTreeMessage,
	Progress* progress);
}
}
