#pragma once

#include "host/core/Parameter.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/reg/FollowedInput.h"

#include <memory>

namespace Kestrion
{
class SharedImageSet;

/// Structure descriptors of an image that do not depend on how the modality maps tissue to
/// intensity, so that images of different modalities can be compared feature by feature.
///
/// For each voxel x and each of the six axis neighbours x + r at `distance` voxels, the patch
/// distance D_r(x) is the Gaussian-weighted (σ = `patchSigma` voxels) sum of squared
/// differences between the patches around x and x + r; with V(x) the mean of the six, feature
/// r is exp(−D_r / V), divided by the largest of the six. Flat regions, where V vanishes, take
/// the image's mean V instead, so they come out as all ones rather than undefined.
///
/// Output: one image set holding, for each frame the run started with, one six-channel float
/// image on the frame's grid (channel order −x, +x, −y, +y, −z, +z).
class DISAFeaturesAlgorithm : public Algorithm
{
public:
	/// The set is not owned and must outlive the algorithm.
	explicit DISAFeaturesAlgorithm(const SharedImageSet* images);
	~DISAFeaturesAlgorithm() override;

	/// Status `MissingInput` without images, `Failed` (with an error) for unreadable or
	/// non-finite frames, bad settings or too little memory. Reports one step per frame
	/// ("Computing descriptors") and polls the cancel request before each frame and after the
	/// last; a cancel ends with status `Failed`, `canceled` true and no output.
	void compute() override;
	OwningDataList takeOutput() override;
	/// True when the last `compute` stopped at a cancel request.
	bool canceled() const { return m_canceled; }

	/// Neighbour distance in voxels, 1 to 4.
	Parameter<int> p_distance;
	/// Patch width in voxels, positive.
	Parameter<double> p_patchSigma;

	/// Number of feature channels per voxel.
	static constexpr int featureCount = 6;

private:
	/// The work of `compute`, which may run out of memory.
	void run();

	/// Set when a receiver of the progress deleted the images during `compute`.
	bool m_imagesDeleted = false;
	bool m_canceled = false;
	FollowedInput<const SharedImageSet> m_images{[this] { m_imagesDeleted = true; }};
	std::unique_ptr<SharedImageSet> m_output;
};
}
