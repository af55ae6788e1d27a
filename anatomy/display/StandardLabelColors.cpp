#include "anatomy/display/StandardLabelColors.h"

#include "anatomy/display/AnatomiesInfo.h"
#include "host/core/String.h"

#include <vector>

namespace Kestrion::AnatomyPlugin
{
std::optional<Eigen::Vector4d> standardLabelColor(const std::string& labelName)
{
	const AnatomiesInfo::AnatomiesMap& anatomies = AnatomiesInfo::instance().anatomiesMap();
	auto found = anatomies.find(labelName);
	if (found == anatomies.end())
	{
		// The structure the label map conversion makes of the name: its parts between "/", empty
		// ones skipped, all but the last of several.
		const std::vector<std::string> parts = String::split(labelName, "/", String::SkipEmptyParts);
		if (parts.empty())
			return std::nullopt;
		std::string identifier = parts[0];
		for (std::size_t i = 1; i + 1 < parts.size(); ++i)
			identifier += "/" + parts[i];
		found = anatomies.find(identifier);
	}
	if (found == anatomies.end())
		return std::nullopt;
	return found->second.color.cast<double>();
}
}
