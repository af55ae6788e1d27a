#pragma once

#include "host/core/Parameter.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/reg/FollowedInput.h"

#include <memory>

namespace Kestrion
{
class GlDenseDeformation;
class SharedImageSet;

/// Deformable registration of a moving image set onto a fixed one by demons forces: finds a
/// displacement field u with moving(x + u(x)) ≈ fixed(x), u in world millimetres along the world
/// axes, on the grid of a dense deformation.
///
/// Every channel of every frame of a set is one feature; both sets must have as many. The
/// forces of all features are added (symmetric gradients, the squared differences bounding the
/// step), each update is smoothed and then the whole field (diffusion regularisation). The work
/// runs coarse to fine on `numLevels` levels, each halving the grid, with OpenMP over voxels.
///
/// The field lives on the deformation attached to frame 0 of the moving set when there is one
/// and `useAttachedDeformation` was given, as attached when `compute` starts; it is also the
/// starting field. Otherwise each `compute` makes a new deformation on the fixed frame 0's grid.
/// Either way `deformation` returns it and `compute` attaches it to every moving frame; a moving
/// set that a receiver of the progress moves meanwhile fails the run and gets no field.
class DemonsImageRegistration : public Algorithm
{
public:
	/// Neither set is owned; both must outlive the registration.
	DemonsImageRegistration(const SharedImageSet* fixed, SharedImageSet* moving, bool useAttachedDeformation);
	~DemonsImageRegistration() override;

	/// Reports one step per iteration ("Demons registration") and polls the cancel request
	/// between iterations; a cancel ends with status `Failed`, `canceled` true and the field as
	/// it was before.
	void compute() override;
	bool canceled() const { return m_canceled; }

	/// The deformation the last `compute` worked on, chosen anew by each run; null before the
	/// first and when the last one failed before a grid was known.
	std::shared_ptr<GlDenseDeformation> deformation() const { return m_deformation; }

	/// Resolution levels, 1 to 8.
	Parameter<int> p_numLevels;
	/// Iterations on each level.
	Parameter<int> p_iterations;
	/// Smoothing of each update (fluid part), in grid nodes; 0 for none.
	Parameter<double> p_updateSigma;
	/// Smoothing of the field after each update (diffusion part), in grid nodes; 0 for none.
	Parameter<double> p_fieldSigma;
	/// The largest step of one update, in grid nodes.
	Parameter<double> p_maxStep;

private:
	/// The work of `compute`, which may run out of memory.
	void run();

	/// The input a receiver of the progress deleted during `compute`; null while both are there.
	const char* m_deletedInput = nullptr;
	FollowedInput<const SharedImageSet> m_fixed{[this] { m_deletedInput = "fixed image set"; }};
	FollowedInput<SharedImageSet> m_moving{[this] { m_deletedInput = "moving image set"; }};
	bool m_useAttached;
	bool m_canceled = false;
	std::shared_ptr<GlDenseDeformation> m_deformation;
};
}
