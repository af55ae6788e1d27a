#pragma once

#include "host/lib/image/ImageDescriptor.h"

#include <optional>
#include <vector>

namespace Kestrion::ImageMath::internal
{
/// One descriptor covering the operands of a node: the grid (dimensions, spacing) of the first
/// descriptor with more than one voxel (constants have one), else of the first; the channel
/// count is the sum of all (`concatenateChannels`) or the largest; the pixel type is `pixelType`
/// when given, else that of the descriptor the grid came from. Results are original
/// intensities, so the intensity mapping is the identity. An empty list gives the default
/// descriptor.
ImageDescriptor combineImageDescriptors(const std::vector<ImageDescriptor>& descriptors, bool concatenateChannels,
	std::optional<PixelType> pixelType);
}
