#pragma once

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace Kestrion
{
class Graph;
class Mesh;
class PointCloud;
class Spline;
}

/// Rough centres of host objects in world coordinates, for coarse alignment (of images:
/// anatomy/objectpoints/ImageCenter.h). Points that are not
/// finite count for nothing.
namespace Kestrion::AnatomyPluginUtils
{
/// The mean world position of the object's points; empty without points.
std::optional<Eigen::Vector3d> approximateCenter(const Mesh& mesh);
std::optional<Eigen::Vector3d> approximateCenter(const PointCloud& cloud);
std::optional<Eigen::Vector3d> approximateCenter(const Graph& graph);
std::optional<Eigen::Vector3d> approximateCenter(const Spline& spline);

/// The mean of the finite points; empty without any. Summed at a size near 1 where they are huge:
/// a sum of points near the largest double overflows although their mean does not.
std::optional<Eigen::Vector3d> meanOfFinitePoints(const std::vector<Eigen::Vector3d>& points);
}
