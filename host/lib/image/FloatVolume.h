#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Kestrion
{
class ImageDescriptorWorld;
class SharedImage;

/// The elements of one image as floats in original intensities (the image's intensity mapping
/// undone), all channels interleaved, with the matrix from pixel to world coordinates. Numeric
/// work that reads images of any element type (resampling, registration, descriptors) reads
/// them through this.
struct FloatVolume
{
	Eigen::Vector3i dims = Eigen::Vector3i::Zero();
	int channels = 1;
	std::vector<float> values;
	Eigen::Matrix4d pixelToWorld = Eigen::Matrix4d::Identity();

	/// A zero volume on the grid (its dimensions and placement) with `channels` channels; empty
	/// when there is no memory for it.
	static std::optional<FloatVolume> zeros(const ImageDescriptorWorld& grid, int channels);
	/// The image's elements; empty when it has no voxels or its memory cannot be read, or there is
	/// no memory for them as floats (an error is logged).
	static std::optional<FloatVolume> fromImage(const SharedImage& image);

	std::int64_t voxels() const { return std::int64_t(dims.x()) * dims.y() * dims.z(); }
	std::int64_t index(int x, int y, int z) const { return (std::int64_t(z) * dims.y() + y) * dims.x() + x; }
	float& at(std::int64_t voxel, int c) { return values[static_cast<std::size_t>(voxel * channels + c)]; }
	float at(std::int64_t voxel, int c) const { return values[static_cast<std::size_t>(voxel * channels + c)]; }

	/// Trilinear values of every channel at a continuous pixel position (voxel centres at
	/// integers) into `out`. Outside the grid: false and zeros, or with `clamp` the nearest
	/// border value and true.
	bool sample(const Eigen::Vector3d& pixel, float* out, bool clamp) const;

	/// A single-precision image of this volume: its grid, channels and placement; `metric` says
	/// whether the spacing is in millimetres.
	std::unique_ptr<SharedImage> toImage(const Eigen::Vector3d& spacing, bool metric = true) const;
};

/// The image resampled trilinearly onto the grid (dimensions, spacing, placement): float with
/// the image's channels, zero outside the image. Null when the image cannot be read or the grid
/// cannot be allocated (an error is logged).
std::unique_ptr<SharedImage> resampleImage(const SharedImage& image, const ImageDescriptorWorld& grid);

/// One single-channel float image per channel of the image, in channel order, each on the
/// image's grid and placement. Empty when the image cannot be read or there is no memory for the
/// channels (an error is logged).
std::vector<std::unique_ptr<SharedImage>> splitChannels(const SharedImage& image);
}
