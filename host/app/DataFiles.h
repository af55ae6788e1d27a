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

/// Checks, before any work, that an input names something a reader may open: it exists and is
/// no named pipe, device or socket. What `readInputs` checks of each file first, for an input an
/// algorithm reads itself (an import). False with the reason logged.
bool checkInput(const std::string& path);

/// Writes the data to the path through the first IO algorithm, the module's before the host's,
/// that takes the data and the path's extension, else through one that takes any location;
/// false with the reason logged (naming the extensions that would take the data).
bool writeOutputs(const DataList& data, const std::string& path);

/// Checks, before any work, that the path can become a file: it names no folder, pipe or device,
/// its folder exists and takes a new file (one is made there and removed again, as a read-only
/// file system or a virtual folder refuses only then) and a name that long. False with the
/// reason logged.
bool checkOutputLocation(const std::string& path);

/// Checks, before any work, that writing the path replaces none of the input files, however
/// either is spelled (another spelling, a link to it, a second hard link). False with the
/// reason logged.
bool checkOutputIsNoInput(const std::string& path, const std::vector<std::string>& inputs);

/// Both checks above: what every command checks of an output before it starts.
bool checkOutput(const std::string& path, const std::vector<std::string>& inputs);

/// `checkOutput` for a picture a command draws, which is always PNG: the path must also end in
/// ".png". False with the reason logged.
bool checkPictureOutput(const std::string& path, const std::vector<std::string>& inputs, const std::string& command);

/// Checks, before any work, that the second output of a command (`option`, "--views" say) is not
/// the file of its first (`--output`) under another name: the second would overwrite the first.
/// False with the reason logged.
bool checkSecondOutput(const std::string& path, const std::string& output, const std::string& option);

/// Checks, before any work, that some file format writes the path's extension: one that takes
/// `data`, or any format when `data` is empty. False with the reason logged, naming the
/// extensions that are written.
bool checkOutputExtension(const std::string& path, const DataList& data);

/// A line per data object for people: what the annotation factories say about it, else its
/// own description.
std::string describeData(const Data& data);
}
