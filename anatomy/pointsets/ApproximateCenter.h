#pragma once

#include <Eigen/Core>

#include <optional>
#include <utility>

namespace Kestrion
{
class Graph;
class Mesh;
class PointCloud;
class SharedImage;
class SharedImageSet;
class Spline;
}

/// Rough centres of host objects in world coordinates, for coarse alignment. Points that are not
/// finite count for nothing.
namespace Kestrion::AnatomyPluginUtils
{
/// The centre of mass of the image's first channel in world coordinates, the voxel values being
/// the weights, and the total weight. The centre is not finite when the total weight is 0.
/// (NaN, 0) for an image without memory or without voxels.
std::pair<Eigen::Vector3d, double> centerOfMass(const SharedImage& image);

/// The mean world position of the object's points; empty without points.
std::optional<Eigen::Vector3d> approximateCenter(const Mesh& mesh);
std::optional<Eigen::Vector3d> approximateCenter(const PointCloud& cloud);
std::optional<Eigen::Vector3d> approximateCenter(const Graph& graph);
std::optional<Eigen::Vector3d> approximateCenter(const Spline& spline);
/// The mean centre of mass of the images whose total weight is positive; empty when none has.
std::optional<Eigen::Vector3d> approximateCenter(const SharedImageSet& images);
}
