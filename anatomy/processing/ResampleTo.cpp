/*
 * Resamples an image set one image at a time into a new set, in the same order, and gives up the
 * whole result as soon as one image fails.
 */
#include "anatomy/processing/ResampleTo.h"

#include "host/core/Log.h"
#include "host/lib/image/FloatVolume.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"

namespace Kestrion::AnatomyPluginUtils
{
std::unique_ptr<SharedImageSet> resampleTo(const SharedImageSet& images, const ImageDescriptorWorld& grid)
{
	if (images.empty())
	{
		Log::log(Log::Error, "AnatomyPlugin.AnatomyPluginUtils", "Failed to resample an empty image set");
		return nullptr;
	}
	// The clone starts without images, so the loop adds just the resampled ones.
	std::unique_ptr<SharedImageSet> out = images.clone(CloneOptions::NoImages);
	if (!out)
		return nullptr;
	for (int i = 0; i < images.size(); ++i)
	{
		std::unique_ptr<SharedImage> image = resampleImage(*images.get(i), grid);
		if (!image)
			return nullptr;
		out->add(std::move(image));
	}
	return out;
}
}
