#pragma once

#include <memory>
#include <vector>

namespace Kestrion
{
class ImageDescriptorWorld;
class Progress;
class SharedImage;
class SharedImageSet;
}

namespace Kestrion::AnatomyPluginUtils
{
/// The frames of the set resampled (trilinear) onto the grid's dimensions, spacing and
/// placement, keeping their pixel type, channels and intensity mapping; voxels outside a frame
/// are 0. The set is only read. Null when the set has no frame or the grid no voxels.
std::unique_ptr<SharedImageSet> resampleTo(const SharedImageSet& set, const ImageDescriptorWorld& grid);
/// The same for one image; the image and the sets it belongs to are not touched.
std::unique_ptr<SharedImage> resampleTo(const SharedImage& image, const ImageDescriptorWorld& grid);
/// `resampleTo` reporting to `progress`, slice by slice. Null when cancelled; the input is not touched.
std::unique_ptr<SharedImageSet> resampleTo(const SharedImageSet& set, const ImageDescriptorWorld& grid, Progress* progress);
std::unique_ptr<SharedImage> resampleTo(const SharedImage& image, const ImageDescriptorWorld& grid, Progress* progress);

/// One image set per channel of the set, in channel order; empty when the set has no frame.
std::vector<std::unique_ptr<SharedImageSet>> splitChannels(SharedImageSet& set);

/// Keeps the values of the largest connected component (6 neighbours) of the voxels above
/// `threshold` and sets every other voxel of the one-channel image to 0, in place. False, with
/// the error "Failed to compute connected components" and the image unchanged, when the
/// components cannot be found (several channels, a threshold that is not a number).
bool setZeroOutsideOfLargestConnectedComponent(SharedImage& image, double threshold);
}
