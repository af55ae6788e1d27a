#pragma once

#include <memory>

namespace Kestrion
{
class ImageDescriptorWorld;
class SharedImageSet;
}

namespace Kestrion::AnatomyPluginUtils
{
/// A new image set with every image of `images` resampled trilinearly onto the grid (its
/// dimensions, spacing and placement; float, the images' channel counts, zero outside them).
/// Null, with an error, when the set is empty or an image cannot be resampled.
std::unique_ptr<SharedImageSet> resampleTo(const SharedImageSet& images, const ImageDescriptorWorld& grid);
}
