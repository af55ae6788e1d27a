#pragma once

#include "host/lib/algorithm/SettingPaths.h"

#include <string>
#include <utility>
#include <vector>

namespace Kestrion::App
{
using Setting = SettingPath;

/// Sets each key=value in order; the algorithm's own keys first, since they may change its parts.
/// False with the reason logged for an unknown key (with the nearest key and a pointer to
/// `kestrion list`) or a value the setting refuses (the setting's own reason when it logs one,
/// else the type and the values it takes).
/// `name` is the algorithm as the user named it.
bool applySettings(Algorithm& algorithm, const std::vector<std::pair<std::string, std::string>>& settings, const std::string& name);

/// The files a run reads through the algorithm's settings, as they are set: those of every folder
/// a setting names for reading (its "type" attribute "OpenDirectory").
std::vector<std::string> filesReadThroughSettings(Algorithm& algorithm);

/// Lines for people: each setting with its type, default (and value when that differs), the
/// values an enumeration takes, then the parts with theirs.
std::string describeSettings(Algorithm& algorithm);
}
