/*
 * Turns the algorithm's own list of out-of-range parameters into one logged error and a yes-or-no
 * answer, where true means the caller must stop.
 */
#include "anatomy/processing/SettingsCheck.h"

#include "host/core/Configurable.h"
#include "host/core/Log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace Kestrion::AnatomicalStructureProcessing
{
bool refuseSettingsOutOfRange(const Configurable& algorithm)
{
	const std::vector<std::string> refused = algorithm.parametersOutOfRange();
	if (refused.empty())
		return false;
	Log::log(Log::Error, "", fmt::format("Settings outside their range: {}", fmt::join(refused, "; ")));
	return true;
}
}
