#pragma once
// Interface for other modules: nothing in this module calls it, only its tests do; it is not dead code.

#include <Eigen/Core>

namespace Kestrion
{
class DependentKeypoint;

namespace TransformHelpers
{
/// A dependent keypoint is defined by other content, not by coordinates: both conversions leave
/// the output exactly as it was and succeed.
bool localToWorld(const DependentKeypoint& local, const Eigen::Matrix4d* owner, DependentKeypoint& world);
bool worldToLocal(const DependentKeypoint& world, const Eigen::Matrix4d* owner, DependentKeypoint& local);
}
}
