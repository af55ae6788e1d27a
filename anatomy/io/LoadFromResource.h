#pragma once
// Interface for other modules: nothing in this module calls it, only its tests do; it is not dead code.

#include "host/lib/data/OwningDataList.h"

#include <string_view>

namespace Kestrion::AnatomyPluginUtils
{
/// The data objects of a native data file stored as a resource (repository, resource name),
/// read entirely in memory. The names only select a resource in the registered repositories;
/// they never name a file. An empty list, with an error, when no repository holds the resource
/// ("Failed to retrieve the resource") or its bytes are no sound data file ("Failed to load
/// resource as KestrionFile").
OwningDataList loadFromResource(std::string_view repository, std::string_view resource);
}
