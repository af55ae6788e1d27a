#pragma once

#include "host/app/CommandLine.h"

#include <optional>
#include <string>

namespace Kestrion
{
class Data;
class DataList;
}

namespace Kestrion::App
{
/// The structure index that "--focus" names, from -1 (none); empty when the option is not given.
/// False with the reason logged under `category` when the value is no such index.
bool focusOption(const CommandLine& line, const char* category, std::optional<int>& focus);

/// Focuses structure `focus` of a selectable item that holds structures (not an image set or a
/// set of frames), and sets `focused`; other items are left as they are. False with the reason
/// logged when the item has fewer structures.
bool focusStructure(Data& item, int focus, const char* category, bool& focused);

/// Logs that --focus found no collection of structures among `inputs` (their description).
void nothingToFocus(const std::string& inputs, const char* category);

/// `focusStructure` on the first item of the list that holds structures, the collection an
/// algorithm works on; false when it refuses, or when none holds structures.
bool focusStructures(const DataList& items, int focus, const char* category);
}
