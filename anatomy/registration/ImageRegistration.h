#pragma once

#include "anatomy/registration/AnatomicalStructureRegistration.h"

namespace Kestrion::AnatomicalStructureRegistrations
{
/// Estimates one similarity of a structure from its images: for every image key both structures
/// carry, the moving image set is registered affinely onto the fixed one by the host, and the
/// motion found is reduced to rotation, uniform scale and translation about the first guess's
/// centre, else the centre of the key's first moving image; the estimates of all keys are
/// averaged. The moving images are given back their placement afterwards.
class ImageRegistration : public AnatomicalStructureRegistration
{
public:
	ImageRegistration() = default;
	ImageRegistration(const ImageRegistration&) = default;
	ImageRegistration& operator=(const ImageRegistration&) = default;
	~ImageRegistration() override;

	/// A purely linear deformation; empty when no image key could be registered, or when the host
	/// registration failed on one or left a motion that flips or flattens space (logged; the other
	/// keys still run).
	std::optional<AnatomicalStructureDeformation> computeRegistration(const StructurePair& structures) const override;
	/// True when the structures share an image key (contents are not looked at).
	bool canRegister(const StructurePair& structures) const override;
	/// `LocalLinear`.
	RegistrationType registrationType() const override;
	std::string name() const override { return "Rigid Images"; }
};
}
