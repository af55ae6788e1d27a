#pragma once

#include <Eigen/Core>

#include <functional>
#include <string>

namespace Kestrion
{
class SharedImageSet;

/// How an image registration stops: the error "Failed to register images: " + the reason under
/// the registration's category, then its status. The image registrations stop alike, so that
/// one log filter and one status check serve them all.
class ImageRegistrationStop
{
public:
	ImageRegistrationStop(const char* category, std::function<void(int status)> setStatus);

	void operator()(int status, const std::string& reason) const;

	/// Stops with the missing-input status when either set is missing or holds no image; true
	/// then.
	bool missingImages(const SharedImageSet* fixed, const SharedImageSet* moving) const;
	/// Stops with `Failed` when the moving set no longer lies where the run found it (`placed`,
	/// its matrix to world then): what the run found fits that placement only. True then.
	bool movedMeanwhile(const SharedImageSet& moving, const Eigen::Matrix4d& placed) const;

private:
	const char* m_category;
	std::function<void(int)> m_setStatus;
};
}
