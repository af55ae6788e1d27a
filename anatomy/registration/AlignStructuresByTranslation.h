#pragma once

#include "anatomy/registration/ASCRegistrationMethod.h"

namespace Kestrion::ASCRegistrationMethods
{
/// The coarse first step of a registration: shifts the whole moving collection by the per-axis
/// median of the offsets between corresponding structures (fixed minus moving), so that one
/// badly placed structure cannot drag the others. Never rotates, scales or deforms; frozen
/// structures stay where they are.
///
/// A pair's offset comes from the first source that gives one: common keypoints, then common
/// graphs, splines, point clouds, meshes and images (their centres), then the structures'
/// centres. Only identifiers found once on each side count; moving structures marked as not
/// contributing are left out. Without any pair, the collections' centres decide.
class AlignStructuresByTranslation : public ASCRegistrationMethod
{
public:
	AlignStructuresByTranslation() = default;
	~AlignStructuresByTranslation() override;

	/// False, with an error and nothing moved, when no offset can be found; false with an error
	/// when an object could not be moved (the others have moved).
	bool computeRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving) override;
	/// "AlignStructuresByTranslation".
	std::string identifier() const override;
	/// "Align Structures by Translation".
	std::string name() const override;
};
}
