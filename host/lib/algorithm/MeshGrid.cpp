/*
 * Sizes a cubic-voxel grid from the mesh's bounding box, checking the spacing, the box and the
 * voxel count before anything is built.
 */
#include "host/lib/algorithm/MeshGrid.h"

#include "host/core/Log.h"
#include "host/lib/mesh/Mesh.h"

#include <cmath>
#include <limits>

namespace Kestrion
{
std::optional<ImageDescriptorWorld> meshGrid(const Mesh& mesh, double spacing, int marginVoxels, PixelType type,
	std::uint64_t voxelCap, const std::string& category)
{
	if (!std::isfinite(spacing) || !(spacing > 0.0))
	{
		Log::logf(Log::Error, category, "Failed to make a grid around the mesh: the spacing must be positive, not {}", spacing);
		return std::nullopt;
	}
	const Geometry::AlignedBox box = mesh.bounds();
	if (!box.isValid() || !box.min().allFinite() || !box.max().allFinite())
	{
		Log::log(Log::Error, category, "Failed to make a grid around the mesh: it has no finite vertices");
		return std::nullopt;
	}
	Eigen::Vector3i dims;
	double voxels = 1.0;
	for (int d = 0; d < 3; ++d)
	{
		// With an extent of 10, a spacing of 3 and a margin of 2, this gives ceil(3.33) = 4, plus
		// 4, so 8 voxels.
		const double n = std::max(1.0, std::ceil(box.extent()[d] / spacing)) + 2.0 * marginVoxels;
		voxels *= n;
		// Counted in double and checked before the cast, since a huge ratio would overflow an
		// `int`. The negated comparisons also reject NaN.
		if (!(n <= std::numeric_limits<int>::max()) || !(voxels <= static_cast<double>(voxelCap)))
		{
			Log::logf(Log::Error, category, "Failed to make a grid around the mesh: a spacing of {} mm needs more than {} voxels", spacing,
				voxelCap);
			return std::nullopt;
		}
		dims[d] = static_cast<int>(n);
	}
	ImageDescriptor descriptor(type, dims, 1);
	descriptor.setSpacing(Eigen::Vector3d::Constant(spacing), true);
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	// The rotation stays identity; the translation alone puts the grid on the box's centre.
	toWorld.topRightCorner<3, 1>() = box.center();
	return ImageDescriptorWorld(descriptor, toWorld);
}
}
