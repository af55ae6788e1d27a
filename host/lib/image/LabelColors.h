#pragma once

#include <Eigen/Core>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class LabelDataComponent;
class SharedImageSet;

/// The colours label maps are shown with.
///
/// A label whose name a plug-in knows (a standard anatomy) shows in that anatomy's colour, so a
/// label map agrees with the structures it was painted from; any other label shows in the colour
/// of its configuration, and a value without configuration in the fixed palette of
/// `LabelDataComponent::defaultLabelConfig` (value 0 transparent).
namespace LabelColors
{
/// The colour (RGBA in [0, 1]) of a label name, or none.
using NamedColors = std::function<std::optional<Eigen::Vector4d>(const std::string& name)>;
/// Installs the named colours; an empty function removes them. A plug-in that installs them
/// removes them before it goes.
void setNamedColors(NamedColors colors);

/// The colour value `value` shows with, with `labels` the label map's names (may be null).
Eigen::Vector4d colorOf(const LabelDataComponent* labels, int value);

/// The colour of each value 0 to 255 of the label map, with its own label names.
std::vector<Eigen::Vector4f> table(const SharedImageSet& labelMap);
}
}
