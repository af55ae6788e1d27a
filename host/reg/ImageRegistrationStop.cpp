/*
 * Reports a stopped registration by logging the reason, then passing the status to a callback. The
 * checks return true once they have reported, and the caller must then return.
 */
#include "host/reg/ImageRegistrationStop.h"

#include "host/core/Log.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/image/SharedImageSet.h"

namespace Kestrion
{
// Keeps only the pointer, so the category text must outlive this object.
ImageRegistrationStop::ImageRegistrationStop(const char* category, std::function<void(int)> setStatus)
	: m_category(category)
	, m_setStatus(std::move(setStatus))
{
}

void ImageRegistrationStop::operator()(int status, const std::string& reason) const
{
	Log::log(Log::Error, m_category, "Failed to register images: " + reason);
	m_setStatus(status);
}

bool ImageRegistrationStop::missingImages(const SharedImageSet* fixed, const SharedImageSet* moving) const
{
	if (fixed && moving && !fixed->empty() && !moving->empty())
		return false;
	(*this)(Algorithm::MissingInput, "fixed or moving image missing");
	return true;
}

bool ImageRegistrationStop::movedMeanwhile(const SharedImageSet& moving, const Eigen::Matrix4d& placed) const
{
	// Compares exactly, without tolerance: even a rounding-sized change of the matrix counts as a
	// move.
	if (moving.matrixToWorld() == placed)
		return false;
	(*this)(Algorithm::Failed, "the moving image set was moved during the registration; it is left where it is");
	return true;
}
}
