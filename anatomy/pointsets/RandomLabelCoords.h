#pragma once

#include <Eigen/Core>

#include <vector>

namespace Kestrion
{
class SharedImage;
}

namespace Kestrion::AnatomyPluginUtils
{
/// World points (voxel centres) of randomly chosen labelled voxels of a label image: a voxel is
/// labelled when its label channel holds more than 0.5. The label channel is channel 1 (the second)
/// of a multi-channel image and channel 0 of a one-channel image. About `density` points are drawn
/// per mm³ of labelled volume, at least one when any voxel is labelled; the draw is seeded with a
/// fixed value, so one image always gives the same sample, in voxel order (x fastest). Memory grows
/// with the sample, not with the label.
/// Empty for an image without labelled voxels or without a memory image (unknown pixel type); a
/// non-finite density is refused with an error. The integer vector is not used.
std::vector<Eigen::Vector3d> getRandomLabelCoords(const SharedImage& image, Eigen::Vector3i unused, double density);
}
