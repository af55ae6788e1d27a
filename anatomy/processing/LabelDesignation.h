#pragma once

#include <optional>
#include <string>

namespace Kestrion::AnatomicalStructureProcessing
{
/// The structure a label name designates and the mesh key it names, if any: its parts between
/// "/", empty ones skipped; parts 0 to n − 2 joined by "/" (part 0 alone for one part) and the
/// last part of several.
struct LabelDesignation
{
	std::string identifier;
	std::optional<std::string> key;
};

/// The designation of a label name; none for a name without parts.
std::optional<LabelDesignation> designateLabel(const std::string& name);
}
