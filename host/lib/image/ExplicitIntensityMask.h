#pragma once

#include "host/lib/image/ImageDescriptorWorld.h"
#include "host/lib/image/Mask.h"

#include <memory>
#include <utility>

namespace Kestrion
{
class SharedImage;

/// A mask given by an image of its own and an intensity range: a voxel of the masked image
/// passes when the mask image's intensity at that voxel's centre (nearest mask voxel, through
/// world coordinates) lies within the range, both ends included. The mask image may lie on
/// another grid than the masked image; voxels outside it do not pass.
class ExplicitIntensityMask : public Mask
{
public:
	/// `image` is the masked image, whose grid is kept (not the image); the mask image is owned.
	/// The range starts as [0.5, +inf).
	ExplicitIntensityMask(const SharedImage& image, std::unique_ptr<SharedImage> maskImage);
	~ExplicitIntensityMask() override;

	/// Refused with an error (range unchanged) when a bound is NaN or low exceeds high.
	bool setIntensityRange(float low, float high);
	std::pair<float, float> intensityRange() const { return m_range; }

	/// The mask image; null when none was given.
	const SharedImage* maskImage() const { return m_maskImage.get(); }
	/// The grid of the masked image.
	const ImageDescriptorWorld& grid() const { return m_grid; }

	/// An unsigned 8-bit image on the masked image's grid, 1 where a voxel passes; null when
	/// there is no mask image or its elements cannot be read.
	std::unique_ptr<SharedImage> createExplicitMask() const;
	/// The number of voxels of the masked image that pass.
	std::uint64_t passingVoxels() const;

	std::string describe() const override;

private:
	ImageDescriptorWorld m_grid;
	std::unique_ptr<SharedImage> m_maskImage;
	std::pair<float, float> m_range;
};
}
