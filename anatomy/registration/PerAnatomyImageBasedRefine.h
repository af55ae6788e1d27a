#pragma once

#include "anatomy/registration/ASImageBasedRefine.h"
#include "anatomy/registration/PerAnatomy.h"

namespace Kestrion
{
class AnatomicalStructureCollection;
class SharedImageSet;

namespace ASCRegistrationMethods
{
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

	/// True when at least one structure was refined; false at once, with an error, when a
	/// working structure has no initial counterpart, and when a cancel comes before any success.
	bool computeRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving) override;

private:
	AnatomicalStructureCollection& m_initial;
};
}
}
