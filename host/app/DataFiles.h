#pragma once

#include "host/lib/data/OwningDataList.h"

#include <string>
#include <vector>

namespace Kestrion::App
{
/// Reads every input file into `data`, in order; false with the reason logged for the first
/// file that cannot be read. A native data file is known by its first bytes, whatever its name;
/// other files by their extension, with the reader's own check of the content.
bool readInputs(const std::vector<std::string>& paths, OwningDataList& data);

/// Writes the data to the path through the first IO algorithm, the module's before the host's,
/// that takes the data and the path's extension, else through one that takes any location;
/// false with the reason logged (naming the extensions that would take the data).
bool writeOutputs(const DataList& data, const std::string& path);

/// Checks, before any work, that the path can become a file: its folder exists and is writable,
/// and it names no folder. False with the reason logged.
bool checkOutputLocation(const std::string& path);

/// Checks, before any work, that some file format writes the path's extension: one that takes
/// `data`, or any format when `data` is empty. False with the reason logged, naming the
/// extensions that are written.
bool checkOutputExtension(const std::string& path, const DataList& data);

/// A line per data object for people: what the annotation factories say about it, else its
/// own description.
std::string describeData(const Data& data);
}
