#pragma once

#include "host/core/Configurable.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>

namespace Kestrion::AnatomyPluginUtils
{
/// "key = value (range)" for every setting outside its declared range, separated by "; "; empty
/// when all lie inside. Values set by code are not checked when set, so a registration refuses
/// them before it works with them.
inline std::string settingsOutOfRange(const Configurable& settings)
{
	return fmt::format("{}", fmt::join(settings.parametersOutOfRange(), "; "));
}
}
