#pragma once

#include <Eigen/Core>

#include <optional>
#include <string>

namespace Kestrion::AnatomyPlugin
{
/// The colour of the standard anatomy a label of a label map names, as `AnatomiesInfo` holds it:
/// the label's name is the anatomy's identifier, or (as a collection painted per mesh names its
/// labels) that identifier, "/" and a mesh key, read as the conversion back to a collection reads
/// it (empty parts between "/" skipped). None for any other name.
std::optional<Eigen::Vector4d> standardLabelColor(const std::string& labelName);
}
