#pragma once

#include "anatomy/registration/ASImageBasedRefine.h"
#include "anatomy/registration/PerAnatomy.h"

#include <memory>

namespace Kestrion
{
class AnatomicalStructureCollection;
class SharedImageSet;

namespace ASCRegistrationMethods
{
class RefineCacheRollback;

/// Refines every working structure against the images: the structure as it lay on the moving
/// image when the registration began (its initial counterpart) is registered onto the fixed
/// structure by `ASImageBasedRefine`, starting from where the earlier methods of the sequence
/// have moved it, and the working structure becomes the initial one moved by the result.
class PerAnatomyImageBasedRefine : public PerAnatomy<AnatomicalStructureRegistrations::ASImageBasedRefine>
{
public:
	/// None of the three is owned: the collection registration that creates the method keeps
	/// them. `initial` lies on `moving`, the moving image as it was before any registration.
	PerAnatomyImageBasedRefine(SharedImageSet& fixed, SharedImageSet& moving, AnatomicalStructureCollection& initial);
	~PerAnatomyImageBasedRefine() override;

	/// True when every structure that takes part was refined or kept its earlier estimate (when
	/// the refinement made the images agree less there, with a warning naming it), and there was
	/// at least one. False when a structure could not be refined (each is logged, the others still
	/// run), at once, with an error, when a working structure has no initial counterpart or an image
	/// set was deleted while it ran, for a setting outside its range, and when a cancel comes before
	/// any success. A run that fails or is cancelled leaves the refinement's caches in the fixed and
	/// initial structures as they were before it; within a collection registration's run, so does
	/// that run when it ends without its result.
	bool computeRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving) override;
	void runStarted() override;
	void runEnded(bool resultGiven) override;

private:
	AnatomicalStructureCollection& m_initial;
	/// The caches as they were before the collection registration's run, while one goes on.
	std::unique_ptr<RefineCacheRollback> m_runCaches;
};
}
}
