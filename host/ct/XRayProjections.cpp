/*
 * Holds the projection matrices of an image set's frames and finds them again among the set's
 * components. Matrices are replaced all together or not at all.
 */
#include "host/ct/XRayProjections.h"

#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/SharedImageSet.h"

#include <Eigen/LU>

#include <cmath>

namespace Kestrion::CT
{
const char* const XRayProjections::componentId = "XRayProjections";

std::optional<XRayProjections::Matrix34> XRayProjections::matrix(int frame) const
{
	// The number of matrices is not tied to that of the images, so a frame past the last matrix
	// has no projection.
	if (frame < 0 || frame >= numFrames())
		return std::nullopt;
	return m_matrices[static_cast<size_t>(frame)];
}

bool XRayProjections::setMatrices(std::vector<Matrix34> matrices)
{
	for (const auto& m : matrices)
		if (!m.allFinite() || std::abs(m.leftCols<3>().determinant()) < 1e-12)
		{
			Log::log(4, "CT.XRayProjections", "A projection matrix is not finite or not invertible; the projections stay");
			return false;
		}
	m_matrices = std::move(matrices);
	return true;
}

const XRayProjections* XRayProjections::of(const SharedImageSet& images)
{
	return images.components().get<XRayProjections>();
}
}
