#pragma once

#include "host/lib/data/OwningDataList.h"

#include <string>
#include <vector>

namespace Kestrion::App
{
/// Reads every input file into `data`, in order; false with the reason logged for the first
/// file that cannot be read.
bool readInputs(const std::vector<std::string>& paths, OwningDataList& data);

/// Writes the data to the path: a native data file for the extension ".kvx", otherwise through
/// the first registered IO algorithm that accepts it; false with the reason logged.
bool writeOutputs(const DataList& data, const std::string& path);

/// A line per data object for people: what the annotation factories say about it, else its
/// own description.
std::string describeData(const Data& data);
}
