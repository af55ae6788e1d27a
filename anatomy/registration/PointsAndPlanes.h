#pragma once

#include "anatomy/registration/AnatomicalStructureRegistration.h"
#include "host/core/EnumValues.h"
#include "host/core/Parameter.h"

namespace Kestrion::AnatomicalStructureRegistrations
{
/// Aligns a structure from the keypoints it shares with its counterpart and, in one mode, from
/// the planes they share. The result is one similarity centred at the moving keypoints' mean,
/// which it sends onto the fixed keypoints' mean. Keypoints and planes without a usable value
/// (NaN, or a zero normal) are left out with one warning per kind.
class PointsAndPlanes : public AnatomicalStructureRegistration
{
public:
	enum Mode : int
	{
		OnlyTranslation = 0,        ///< the difference of the keypoint means
		RotationWithoutPlanes = 1,  ///< rotation, translation and (unless rigid) scale from keypoints
		RotationWithPlanes = 2      ///< rotation and (unless rigid) scale from the common planes when there
									///< are any, else as RotationWithoutPlanes
	};

	explicit PointsAndPlanes(Mode mode = RotationWithPlanes);
	PointsAndPlanes(const PointsAndPlanes& other);
	PointsAndPlanes& operator=(const PointsAndPlanes& other);
	~PointsAndPlanes() override;

	/// Empty without a usable common keypoint. Neither structure is changed; `initial` is not used.
	std::optional<AnatomicalStructureDeformation> computeRegistration(const StructurePair& structures) const override;
	/// True when the structures share a keypoint key with a finite position on both sides.
	bool canRegister(const StructurePair& structures) const override;
	/// `LocalLinear`, in every mode.
	RegistrationType registrationType() const override;
	/// "Points and Planes", "Points" or "Point Means" by the mode.
	std::string name() const override;

	Parameter<Mode> p_mode;
};
KESTRION_ENUM_VALUES(PointsAndPlanes::Mode, PointsAndPlanes::OnlyTranslation, PointsAndPlanes::RotationWithPlanes)
}
