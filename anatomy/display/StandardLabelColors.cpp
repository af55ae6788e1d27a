#include "anatomy/display/StandardLabelColors.h"

#include "anatomy/display/AnatomiesInfo.h"

namespace Kestrion::AnatomyPlugin
{
std::optional<Eigen::Vector4d> standardLabelColor(const std::string& labelName)
{
	const AnatomiesInfo::AnatomiesMap& anatomies = AnatomiesInfo::instance().anatomiesMap();
	auto found = anatomies.find(labelName);
	if (const std::size_t slash = labelName.rfind('/'); found == anatomies.end() && slash != std::string::npos)
		found = anatomies.find(labelName.substr(0, slash));
	if (found == anatomies.end())
		return std::nullopt;
	return found->second.color.cast<double>();
}
}
