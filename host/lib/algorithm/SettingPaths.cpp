/*
 * Flattens the nested settings of an algorithm and its parts into one list of paths, each with a
 * pointer to the parameter itself, not a copy.
 */
#include "host/lib/algorithm/SettingPaths.h"

#include "host/core/ParameterBase.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
// Appends to `out` depth first. A group adds no entry of its own, only a path step: key "default"
// in group "contribute" becomes "contribute/default". Parameters with an empty type name are
// skipped.
void collectSettingPaths(Configurable& settings, const std::string& prefix, std::vector<SettingPath>& out)
{
	for (ParameterBase* parameter : settings.parameters())
	{
		if (Configurable* group = parameter->settingsGroup())
			collectSettingPaths(*group, prefix + parameter->name() + "/", out);
		else if (!parameter->typeName().empty())
			out.push_back({prefix + parameter->name(), parameter});
	}
}

std::vector<SettingPath> ownSettingPaths(Algorithm& algorithm)
{
	std::vector<SettingPath> settings;
	collectSettingPaths(algorithm, "", settings);
	return settings;
}

std::vector<SettingPath> partSettingPaths(Algorithm& algorithm)
{
	std::vector<SettingPath> settings;
	for (const Algorithm::SettingsPart& part : algorithm.settingsParts())
		collectSettingPaths(*part.settings, part.path + "/", settings);
	return settings;
}

std::vector<SettingPath> settingPaths(Algorithm& algorithm)
{
	std::vector<SettingPath> settings = ownSettingPaths(algorithm);
	for (SettingPath& setting : partSettingPaths(algorithm))
		settings.push_back(setting);
	return settings;
}
}
