#pragma once

#include "host/core/Parameter.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/reg/FollowedInput.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>

namespace Kestrion
{
class SharedImage;
class SharedImageSet;

/// Intensity-based registration of a moving image set onto a fixed one by a rigid (6
/// parameters) or affine (12 parameters) motion of the moving set in world space.
///
/// The first frame's first channel of each set is compared; the fixed voxels sample the moving
/// image trilinearly. The similarity is the sum of squared differences, the normalised cross
/// correlation over the overlap, its local form (the mean of the correlations of blocks of 8³
/// fixed voxels, each weighted by its share), or the local linear combination (per block, how
/// much of the fixed variance a linear combination of the moving intensity and its gradient
/// magnitude explains; for modalities that show edges differently). Every voxel's contribution
/// carries its weight: the fixed weight image at the fixed voxel, the moving weight image where
/// it is compared (both optional, zero outside them), and 0 where an intensity mask attached to
/// the fixed frame 0 rejects it. Sums run over voxels in parallel. A derivative-free optimiser runs
/// from the coarsest level of an image pyramid (each level halves the voxel counts) to the full
/// resolution, each level starting where the previous one ended. When both images are one voxel
/// thick along an axis of the fixed grid, the motion stays within the fixed plane.
///
/// The result is the moving set's new placement: `compute` moves every moving frame by the found
/// world motion (their relative placement is kept). On failure the moving set stays where it was
/// and the status says so; a moving set that a receiver of the progress moves meanwhile fails the
/// run, since the motion found does not fit its new placement.
class ParametricImageRegistration : public Algorithm
{
public:
	enum Similarity : int
	{
		SumOfSquaredDifferences = 0,
		NormalizedCrossCorrelation = 1,
		LocalNormalizedCrossCorrelation = 2,
		LocalLinearCombination = 3
	};

	~ParametricImageRegistration() override;

	/// Affine (12 parameters) or rigid (6, the default).
	void setAffine(bool affine) { m_affine = affine; }
	bool affine() const { return m_affine; }
	/// Per-voxel weights (first channel), either may be null; held until replaced, since the set
	/// an image came from may go before the run. The moving weight moves with the moving set: from
	/// where it lies now, each `compute` carries it along by the motion it applies to the set, so
	/// that a later `compute` or `evaluate` weighs the same content. The weight image itself is
	/// only read.
	void setWeights(std::shared_ptr<const SharedImage> fixedWeight, std::shared_ptr<const SharedImage> movingWeight)
	{
		m_fixedWeight = std::move(fixedWeight);
		m_movingWeight = std::move(movingWeight);
		m_movingWeightMotion.setIdentity();
	}

	/// Reports one step per pyramid level ("Registering images") and polls the cancel request at
	/// every cost evaluation; a cancel ends the run with status `Failed`, `canceled` true and the
	/// moving set where it was.
	void compute() override;
	/// True when the last `compute` stopped at a cancel request.
	bool canceled() const { return m_canceled; }
	/// True when a receiver of the progress of the last `compute` deleted an image set, which that
	/// run reported.
	bool inputDeleted() const { return m_deletedInput != nullptr; }
	/// The moving set; null once it was deleted.
	SharedImageSet* movingImages() const { return m_moving; }

	/// The world motion the last successful `compute` applied to the moving set.
	const Eigen::Matrix4d& motion() const { return m_motion; }
	/// The cost `compute` minimises, of the moving set where it lies now, over the full-resolution
	/// voxels with the weights and the fixed mask: the similarity as a cost (−1 for a perfect
	/// correlation, 0 for equal images under the squared differences), higher than any overlap
	/// gives where the images overlap too little. Empty, with the reason logged, when the images
	/// cannot be compared.
	std::optional<double> evaluate() const;

	Parameter<Similarity> p_similarity;
	/// Pyramid levels, 1 for the full resolution only.
	Parameter<int> p_levels;
	/// Cost evaluations allowed per level.
	Parameter<int> p_maxEvaluations;

protected:
	ParametricImageRegistration(const SharedImageSet* fixed, SharedImageSet* moving);

private:
	/// The work of `compute`, which may run out of memory.
	void run();

	/// The input a receiver of the progress deleted during `compute`; null while both are there.
	const char* m_deletedInput = nullptr;
	FollowedInput<const SharedImageSet> m_fixed{[this] { m_deletedInput = "fixed image set"; }};
	FollowedInput<SharedImageSet> m_moving{[this] { m_deletedInput = "moving image set"; }};
	std::shared_ptr<const SharedImage> m_fixedWeight;
	std::shared_ptr<const SharedImage> m_movingWeight;
	bool m_affine = false;
	bool m_canceled = false;
	Eigen::Matrix4d m_motion = Eigen::Matrix4d::Identity();
	/// The motions `compute` applied to the moving set since `setWeights`.
	Eigen::Matrix4d m_movingWeightMotion = Eigen::Matrix4d::Identity();
};
KESTRION_ENUM_VALUES(ParametricImageRegistration::Similarity, ParametricImageRegistration::SumOfSquaredDifferences,
	ParametricImageRegistration::LocalLinearCombination)
}
