#pragma once

#include <string>
#include <vector>

namespace Kestrion
{
class Algorithm;
class Configurable;
class ParameterBase;

/// One setting of an algorithm as settings and the command line name it: a key of its own
/// ("rigid"), of a group inside it ("contribute/default") or of one of its parts
/// ("methods/1/spacingMultiplier").
struct SettingPath
{
	std::string path;
	ParameterBase* parameter;
};

/// The settings of `settings` that take a text, those of nested groups by "group/key", each path
/// after `prefix`.
void collectSettingPaths(Configurable& settings, const std::string& prefix, std::vector<SettingPath>& out);
/// The algorithm's own settings.
std::vector<SettingPath> ownSettingPaths(Algorithm& algorithm);
/// The settings of the algorithm's parts, under their paths.
std::vector<SettingPath> partSettingPaths(Algorithm& algorithm);
/// Every setting that takes a text, in the order the algorithm keeps them: its own, then those
/// of its parts.
std::vector<SettingPath> settingPaths(Algorithm& algorithm);
}
