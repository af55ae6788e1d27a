/*
 * Defaults for algorithms that hand over nothing, and the gathering of out-of-range settings.
 */
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
Algorithm::~Algorithm() = default;

OwningDataList Algorithm::takeOutput()
{
	return {};
}

bool Algorithm::survivesDataDeletion(const Data*) const
{
	return false;
}

std::vector<std::string> Algorithm::summary() const
{
	return {};
}

std::vector<std::string> Algorithm::settingsOutOfRange()
{
	std::vector<std::string> refused = parametersOutOfRange();
	// Goes one level deep: a refusal "x = 5 (0..3)" of part "methods/0" becomes "methods/0/x = 5
	// (0..3)".
	for (const SettingsPart& part : settingsParts())
		for (const std::string& inner : part.settings->parametersOutOfRange())
			refused.push_back(part.path + "/" + inner);
	return refused;
}
}
