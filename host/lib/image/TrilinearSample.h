#pragma once

#include "host/lib/image/ImageDescriptor.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Kestrion
{
/// Where and how much the eight neighbours of a continuous pixel position (voxel centres at
/// integers) weigh, for element buffers laid out x fastest with interleaved channels.
///
/// The image covers its extent, [−0.5, n − 0.5] on each axis: between the outermost voxel
/// centres and that border the edge voxels' values extend outwards, so an axis of one voxel is
/// constant across its slab. Corners of weight 0 may repeat a neighbour; callers skip them.
struct TrilinearStencil
{
	/// Element offset of each corner's channel 0 (corner bit 0: +x, bit 1: +y, bit 2: +z).
	std::int64_t offset[8];
	double weight[8];

	/// False, and the stencil unusable, outside the extent or for a NaN position.
	bool place(const Eigen::Vector3i& dims, int channels, const Eigen::Vector3d& pixel)
	{
		std::int64_t base[3];
		double frac[3];
		for (int d = 0; d < 3; ++d)
		{
			const int n = dims[d];
			// Written so that NaN fails too.
			if (!(pixel[d] >= -0.5 && pixel[d] <= n - 0.5) || n < 1)
				return false;
			const double p = std::clamp(pixel[d], 0.0, static_cast<double>(n - 1));
			base[d] = std::min(static_cast<std::int64_t>(p), static_cast<std::int64_t>(std::max(n - 2, 0)));
			frac[d] = n == 1 ? 0.0 : p - static_cast<double>(base[d]);
		}
		const std::int64_t X = dims.x(), Y = dims.y(), C = channels;
		// Neighbour offsets stay on the grid for an axis of one voxel (its weight is 0 anyway).
		const std::int64_t step[3] = {dims.x() > 1 ? C : 0, dims.y() > 1 ? X * C : 0, dims.z() > 1 ? X * Y * C : 0};
		const std::int64_t origin = ((base[2] * Y + base[1]) * X + base[0]) * C;
		for (int corner = 0; corner < 8; ++corner)
		{
			const int dx = corner & 1, dy = (corner >> 1) & 1, dz = (corner >> 2) & 1;
			offset[corner] = origin + dx * step[0] + dy * step[1] + dz * step[2];
			weight[corner] = (dx ? frac[0] : 1.0 - frac[0]) * (dy ? frac[1] : 1.0 - frac[1]) * (dz ? frac[2] : 1.0 - frac[2]);
		}
		return true;
	}

	/// The weighted sum of one channel, in double.
	template <typename T>
	double apply(const T* elements, int channel) const
	{
		double v = 0.0;
		for (int corner = 0; corner < 8; ++corner)
			if (weight[corner] != 0.0)
				v += weight[corner] * static_cast<double>(elements[offset[corner] + channel]);
		return v;
	}
};

/// Trilinear value of one channel of an element buffer laid out as `descriptor` says, at a
/// continuous pixel position, in stored units (apply the descriptor's intensity mapping
/// yourself); the extent as `TrilinearStencil` says. False, and `value` untouched, outside the
/// extent or for a NaN position. Safe from many threads at once.
template <typename T>
bool trilinearSample(const T* elements, const ImageDescriptor& descriptor, const Eigen::Vector3d& pixel, int channel, double& value)
{
	TrilinearStencil stencil;
	if (!stencil.place(descriptor.dimensions(), descriptor.channels(), pixel))
		return false;
	value = stencil.apply(elements, channel);
	return true;
}
}
