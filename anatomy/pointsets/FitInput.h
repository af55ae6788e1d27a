#pragma once

#include <cstddef>

/// The refusals the similarity fits share: corresponding point sets that a fit cannot use.
namespace Kestrion::AnatomyPluginUtils
{
/// Whether both sets hold as many points; logs the error "Failed to fit a similarity: the point
/// sets differ in size (<source> and <target> points)" when not.
bool sameFitSizes(std::size_t sourceCount, std::size_t targetCount);
/// Logs the error "Failed to fit a similarity: the points are not all finite".
void reportNotFiniteFit();
}
