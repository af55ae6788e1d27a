#pragma once

#include "host/core/Parameter.h"
#include "host/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

namespace Kestrion
{
class SharedImageSet;

/// Intensity-based registration of a moving image set onto a fixed one by a rigid (6
/// parameters) or affine (12 parameters) motion of the moving set in world space.
///
/// The first frame's first channel of each set is compared; the fixed voxels sample the moving
/// image trilinearly. The similarity is the sum of squared differences or the normalised cross
/// correlation over the overlap, summed over voxels in parallel. A derivative-free optimiser runs
/// from the coarsest level of an image pyramid (each level halves the voxel counts) to the full
/// resolution, each level starting where the previous one ended.
///
/// The result is the moving set's new placement: `compute` moves every moving frame by the found
/// world motion (their relative placement is kept). On failure the moving set stays where it was
/// and the status says so.
class ParametricImageRegistration : public Algorithm
{
public:
	enum Similarity : int
	{
		SumOfSquaredDifferences = 0,
		NormalizedCrossCorrelation = 1
	};

	~ParametricImageRegistration() override;

	/// Affine (12 parameters) or rigid (6, the default).
	void setAffine(bool affine) { m_affine = affine; }
	bool affine() const { return m_affine; }

	/// Reports one step per pyramid level ("Registering images") and polls the cancel request at
	/// every cost evaluation; a cancel ends the run with status `Failed`, `canceled` true and the
	/// moving set where it was.
	void compute() override;
	/// True when the last `compute` stopped at a cancel request.
	bool canceled() const { return m_canceled; }

	/// The world motion the last successful `compute` applied to the moving set.
	const Eigen::Matrix4d& motion() const { return m_motion; }

	Parameter<Similarity> p_similarity;
	/// Pyramid levels, 1 for the full resolution only.
	Parameter<int> p_levels;
	/// Cost evaluations allowed per level.
	Parameter<int> p_maxEvaluations;

protected:
	ParametricImageRegistration(const SharedImageSet* fixed, SharedImageSet* moving);

private:
	const SharedImageSet* m_fixed;
	SharedImageSet* m_moving;
	bool m_affine = false;
	bool m_canceled = false;
	Eigen::Matrix4d m_motion = Eigen::Matrix4d::Identity();
};
KESTRION_ENUM_VALUES(ParametricImageRegistration::Similarity, ParametricImageRegistration::SumOfSquaredDifferences,
	ParametricImageRegistration::NormalizedCrossCorrelation)
}
