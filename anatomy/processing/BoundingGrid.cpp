/*
 * Turns a structure's bounds into an empty voxel grid description. The spacing and margin are
 * checked first, then the box is measured in the reference's frame, padded, divided into voxels
 * and placed back in the world through that same frame.
 */
#include "anatomy/processing/BoundingGrid.h"

#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/Log.h"

#include <cmath>
#include <limits>

namespace Kestrion::AnatomyPluginUtils
{
std::optional<ImageDescriptorWorld> boundingImageDescriptorWorld(const AnatomicalStructure& structure, double spacing, double margin,
	const std::optional<ImageDescriptorWorld>& reference, const std::vector<AnatomyPlugin::ContentType>& kinds)
{
	if (!std::isfinite(spacing) || !(spacing > 0.0))
	{
		Log::logf(Log::Error, "", "Failed to compute bounding grid: the spacing must be positive, not {}", spacing);
		return std::nullopt;
	}
	if (!std::isfinite(margin) || !(margin >= 0.0))
	{
		Log::logf(Log::Error, "", "Failed to compute bounding grid: the margin must be at least 0, not {}", margin);
		return std::nullopt;
	}
	const Eigen::Matrix4d frame = reference ? reference->matrixToWorld() : Eigen::Matrix4d::Identity();
	const Geometry::AlignedBox box = structure.bounds(frame, kinds);
	if (!box.isValid())
		return std::nullopt;
	// The margin counts twice, once per side. An extent of 10 with margin 1 and spacing 5 gives 12
	// / 5 = 2.4, so 3 voxels; a flat box still gets one.
	const Eigen::Vector3d extent = box.extent() + Eigen::Vector3d::Constant(2.0 * margin);
	// Counted in floating point: a fine spacing over a wide box must not overflow an int.
	const Eigen::Vector3d counts = (extent / spacing).array().ceil().max(1.0);
	const double voxels = counts.prod();
	// Negated so that a NaN product is refused too. Each count is at least 1, so a product within
	// the limit also keeps each one small enough for the int cast below.
	if (!(voxels <= static_cast<double>(maxBoundingGridVoxels)))
	{
		Log::logf(Log::Error, "", "Failed to compute bounding grid: {} x {} x {} voxels exceed the limit of {}", counts.x(), counts.y(),
			counts.z(), maxBoundingGridVoxels);
		return std::nullopt;
	}
	ImageDescriptor descriptor(PixelType::Float, counts.cast<int>(), 1);
	descriptor.setSpacing(Eigen::Vector3d::Constant(spacing), true);
	Eigen::Matrix4d centre = Eigen::Matrix4d::Identity();
	// Half the extent from the low corner: half the corners' sum overflows near the largest values.
	centre.topRightCorner<3, 1>() = box.min() + 0.5 * box.extent();
	// The centre is in frame coordinates, so the frame must multiply from the left.
	return ImageDescriptorWorld(descriptor, frame * centre);
}
}
