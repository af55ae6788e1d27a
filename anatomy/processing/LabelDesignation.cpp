/*
 * Splits a label name at "/" so that all parts but the last form the identifier: "A/B//C" gives
 * "A/B" with key "C", "A" gives no key.
 */
#include "anatomy/processing/LabelDesignation.h"

#include "host/core/String.h"

#include <vector>

namespace Kestrion::AnatomicalStructureProcessing
{
std::optional<LabelDesignation> designateLabel(const std::string& name)
{
	const std::vector<std::string> parts = String::split(name, "/", String::SkipEmptyParts);
	if (parts.empty())
		return std::nullopt;
	LabelDesignation d{parts[0], std::nullopt};
	for (std::size_t i = 1; i + 1 < parts.size(); ++i)
		d.identifier += "/" + parts[i];
	if (parts.size() > 1)
		d.key = parts.back();
	return d;
}
}
