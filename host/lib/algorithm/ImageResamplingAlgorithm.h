#pragma once

#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/image/ImageDescriptorWorld.h"

#include <vector>

namespace Kestrion
{
class SharedImageSet;

/// Resamples the frames of an image set onto world grids by trilinear interpolation of the
/// intensities. A voxel whose centre lies outside the source image's extent (its corners at
/// ±extent/2) is 0; inside it, positions beyond the outer voxel centres take the edge values.
///
/// One grid serves every frame; as many grids as frames give frame i grid i. The output is one
/// image set with the source set's name, modality and data components. With "keepPixelType" the
/// frames keep their pixel type, channels and intensity mapping, and only the grid's geometry
/// (dimensions, spacing, matrix) is used; otherwise they take the grid's pixel type and mapping
/// (the channels stay the source's). Integer results are rounded and clamped to the type.
class ImageResamplingAlgorithm : public Algorithm, public SignalReceiver
{
public:
	/// The set is borrowed and watched: once deleted (also by a receiver of the progress during a
	/// run) it is read no more.
	ImageResamplingAlgorithm(const SharedImageSet* images, std::vector<ImageDescriptorWorld> grids);
	~ImageResamplingAlgorithm() override;

	/// Success with one image set; Failed, with the reason logged and no output, for no or an
	/// empty set, a grid count that is neither 1 nor the frame count, a grid without voxels or of
	/// a pixel type without memory image, unreadable frames or a set deleted during the run. A
	/// cancel ends with status `Failed`, `canceled` true, no output and no error line.
	void compute() override;
	OwningDataList takeOutput() override;
	/// True when the last `compute` was ended by the user's cancel.
	bool canceled() const { return m_canceled; }

	Parameter<bool> keepPixelType{"keepPixelType", false, this};

private:
	const SharedImageSet* m_images;
	std::vector<ImageDescriptorWorld> m_grids;
	OwningDataList m_output;
	bool m_canceled = false;
};
}
