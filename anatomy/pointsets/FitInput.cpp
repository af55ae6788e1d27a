/*
 * Logs why two point sets cannot be fitted; the size check decides for itself, while the
 * finiteness test stays with the caller.
 */
#include "anatomy/pointsets/FitInput.h"

#include "host/core/Log.h"

namespace Kestrion::AnatomyPluginUtils
{
bool sameFitSizes(std::size_t sourceCount, std::size_t targetCount)
{
	if (sourceCount == targetCount)
		return true;
	Log::logf(Log::Error, "", "Failed to fit a similarity: the point sets differ in size ({} and {} points)", sourceCount, targetCount);
	return false;
}

void reportNotFiniteFit()
{
	Log::log(Log::Error, "", "Failed to fit a similarity: the points are not all finite");
}
}
