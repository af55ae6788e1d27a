/*
 * Folds the descriptors of a node's operands into the one that describes its result.
 */
#include "host/lib/imagemath/CombineImageDescriptors.h"

#include <algorithm>

namespace Kestrion::ImageMath::internal
{
ImageDescriptor combineImageDescriptors(const std::vector<ImageDescriptor>& descriptors, bool concatenateChannels,
	std::optional<PixelType> pixelType)
{
	if (descriptors.empty())
		return ImageDescriptor();
	const auto grid = std::find_if(descriptors.begin(), descriptors.end(),
		[](const ImageDescriptor& d) { return d.numberOfVoxels() > 1; });
	ImageDescriptor result = grid != descriptors.end() ? *grid : descriptors.front();
	int channels = 0;
	// Operands with 3 and 1 channels give 4 when concatenated, otherwise 3.
	for (const ImageDescriptor& d : descriptors)
		channels = concatenateChannels ? channels + d.channels() : std::max(channels, d.channels());
	result.setChannels(channels);
	if (pixelType)
		result.setPixelType(*pixelType);
	// The copied descriptor may carry its operand's intensity mapping, which no longer applies to
	// computed values.
	result.setShiftScale(0.0, 1.0);
	return result;
}
}
