/*
 * Runs each warp with a fresh ApplyASCDeformation, so no setting carries over between calls, and
 * turns an empty matrix into the null pointer the algorithm takes.
 */
#include "anatomy/registration/RegistrationImageWarp.h"

#include "anatomy/deformation/ApplyASCDeformation.h"

namespace Kestrion
{
int warpImageSet(SharedImageSet& images, const AnatomicalStructureCollection& source, const ASCDeformation& deformation,
				 const AnatomicalStructureCollection* reference, bool invert, const std::optional<Eigen::Matrix4d>& matrix,
				 std::optional<double> resolution)
{
	ApplyASCDeformation warp;
	if (resolution)
		warp.resolution = *resolution;
	return warp.applyDeformation(images, source, deformation, reference, invert, matrix ? &*matrix : nullptr);
}
}
