#pragma once

#include <Eigen/Core>

#include <vector>

namespace Kestrion::AnatomyPluginUtils
{
/// True when the points lie on one line: fewer than three, all at one place, or spread across
/// one direction only (the second largest spread below 1e-12 of the largest). A similarity fitted
/// to them fixes no turn about that line.
bool onOneLine(const std::vector<Eigen::Vector3d>& points);
}
