/*
 * Finds a label's colour in the shared anatomies map, trying the name as it stands before the
 * identifier that label designation makes of it.
 */
#include "anatomy/display/StandardLabelColors.h"

#include "anatomy/display/AnatomiesInfo.h"
#include "anatomy/processing/LabelDesignation.h"

namespace Kestrion::AnatomyPlugin
{
std::optional<Eigen::Vector4d> standardLabelColor(const std::string& labelName)
{
	const AnatomiesInfo::AnatomiesMap& anatomies = AnatomiesInfo::instance().anatomiesMap();
	auto found = anatomies.find(labelName);
	// Else the structure the label map conversion makes of the name.
	if (found == anatomies.end())
	{
		const auto designation = AnatomicalStructureProcessing::designateLabel(labelName);
		if (!designation)
			return std::nullopt;
		found = anatomies.find(designation->identifier);
	}
	if (found == anatomies.end())
		return std::nullopt;
	// Only the winning entry is converted from its stored scalar type to double, as a new vector.
	return found->second.color.cast<double>();
}
}
