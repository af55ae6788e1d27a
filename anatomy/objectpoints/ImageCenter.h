#pragma once

#include <Eigen/Core>

#include <optional>
#include <utility>

namespace Kestrion
{
class SharedImage;
class SharedImageSet;
}

namespace Kestrion::AnatomyPluginUtils
{
/// The centre of mass of the image's first channel in world coordinates and its total weight:
/// the sum of the voxel weights times the volume of one voxel, so a mask of ones weighs its
/// volume. The weight of a voxel is its intensity, or with a threshold t 1 where the intensity
/// exceeds t and 0 elsewhere. One sum over the image, on the GPU when the image is there.
/// A NaN centre with weight 0 when nothing weighs, or when the sum cannot be formed (a pixel
/// type without a CPU path that the GPU declined).
std::pair<Eigen::Vector3d, double> centerOfMass(const SharedImage& image, std::optional<double> threshold = std::nullopt);

/// The mean centre of mass of the images whose total weight is positive; empty when none has.
std::optional<Eigen::Vector3d> approximateCenter(const SharedImageSet& images);
}
