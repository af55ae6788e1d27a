#include "anatomy/registration/RegistrationImageWarp.h"

#include "host/core/Log.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
int warpImageSet(SharedImageSet&, const AnatomicalStructureCollection&, const ASCDeformation&, const AnatomicalStructureCollection*,
				 bool, const std::optional<Eigen::Matrix4d>&, std::optional<double>)
{
	// No image warp is built into the module yet: say so rather than leave the image behind.
	Log::log(Log::Error, "AnatomyPlugin.ASCRegistration", "Failed to warp image set: image warping is not available");
	return Algorithm::Failed;
}
}
