#pragma once

#include <Eigen/Core>

#include <memory>

namespace Kestrion
{
class MemImage;
}

namespace Kestrion::ImageProcessing
{
/// What the voxels added around an image hold.
enum class PaddingMode : int
{
	/// Stored value 0.
	Zero = 0,
	/// The value of the nearest voxel of the image.
	Clamp = 1
};

/// A copy of the image enlarged by `before` voxels at the low end and `after` voxels at the high
/// end of each axis (channels, pixel type and intensity mapping kept). With `keepSpacing` the
/// copy has the image's spacing, else a spacing of 1 that is not metric. Null, with an error
/// logged, for a negative margin, a mode other than the two above, an image without voxels or a
/// result too large to hold.
std::unique_ptr<MemImage> createPadded(const MemImage& image, PaddingMode mode, const Eigen::Vector3i& before,
	const Eigen::Vector3i& after, bool keepSpacing);
}
