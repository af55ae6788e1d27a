#pragma once

#include "host/core/Configurable.h"
#include "host/core/Parameter.h"

#include <vector>

namespace Kestrion
{
class SharedImage;
class SharedImageSet;

namespace CT
{
class SyntheticCTFromMeshAlgorithm;

/// The 2D/3D similarity of one resolution level: every X-ray frame with a projection is compared
/// with the radiograph of the synthetic CT through that frame's projection, on every 2^level-th
/// pixel, by normalised cross-correlation. The value is 1 − the mean correlation (0 at a perfect
/// match, lower is better); a radiograph of one value (the structure out of view) correlates 0.
class Gl2D3DRegistration : public Configurable
{
public:
	/// Both are borrowed; the CT must outlive this object, the images are let go by `forgetXRay`.
	Gl2D3DRegistration(const SyntheticCTFromMeshAlgorithm& ct, const SharedImageSet& xray, int level);

	/// NaN, with an error, when the images are gone, there is no frame with a projection or no
	/// synthetic CT volume, or a frame with a projection has no pixels in memory, one value at every
	/// pixel compared or a projection without a source.
	double evaluate();

	/// Called by the owner when the X-ray images are deleted: nothing reads them afterwards.
	void forgetXRay();

	int level() const { return m_level; }

	/// 1 while an optimisation runs: the sampled X-ray pixels are kept between evaluations instead
	/// of being read again while the frames stay the same (their pixels must not change meanwhile).
	Parameter<int> p_optimizing{"optimizing", 0, this};

private:
	const std::vector<std::vector<float>>& xrayPixels();

	const SyntheticCTFromMeshAlgorithm& m_ct;
	const SharedImageSet* m_xray;
	int m_level;
	std::vector<std::vector<float>> m_pixels;
	/// The frames `m_pixels` were sampled from, in order.
	std::vector<const SharedImage*> m_sampledFrames;
	bool m_cached = false;
};
}
}
