#pragma once

#include "anatomy/registration/AnatomicalStructureRegistration.h"
#include "host/core/Parameter.h"
#include "host/reg/VolumeBasedMeshRegistrationAlgorithm.h"

#include <optional>

namespace Kestrion::AnatomicalStructureRegistrations
{
/// Registers every moving mesh deformably onto the fixed mesh under the same key with the host's
/// volume-based mesh registration. Each result becomes a pointwise deformation (one similarity
/// plus one displacement per vertex); the moving keypoints that have a position, carried along
/// by every mesh registration, get their mean motion as displacement. The stored meshes are not
/// changed.
class DeformableMesh : public AnatomicalStructureRegistration
{
public:
	DeformableMesh();
	DeformableMesh(const DeformableMesh& other);
	DeformableMesh(DeformableMesh&& other);
	DeformableMesh& operator=(const DeformableMesh& other);
	DeformableMesh& operator=(DeformableMesh&& other);
	~DeformableMesh() override;

	/// Empty when no mesh key qualifies (see `canRegister`), when a setting lies outside its
	/// range, when the host fails on a mesh (the other keys still run and are logged) or when no
	/// mesh key registered. Only the linear part of `initial` is used.
	std::optional<AnatomicalStructureDeformation> computeRegistration(const StructurePair& structures) const override;
	/// True when some mesh key of the fixed structure is also a moving mesh key, and both meshes
	/// are watertight with at least five vertices.
	bool canRegister(const StructurePair& structures) const override;
	/// `Deformable`.
	RegistrationType registrationType() const override;
	std::string name() const override { return "Deformable Mesh"; }

	/// Factor on the automatic grid spacing (a hundredth of the larger mesh's largest side), above
	/// 0 and at most `maxSpacingMultiplier`.
	Parameter<double> p_spacingMultiplier;
	/// A spacing of the mesh's whole side: coarser, the grid holds no deformation of it, and far
	/// past it the spacing is no longer finite.
	static constexpr double maxSpacingMultiplier = 100.0;
	Parameter<unsigned long long> p_memoryLimitMB;
	/// Distance beyond which the fixed surface attracts nothing on the host's finest level (its
	/// coarser levels reach as many times farther as their grids are coarser); empty: ten times
	/// the spacing.
	Parameter<std::optional<double>> p_distCutoff;
	Parameter<VolumeBasedMeshRegistrationAlgorithm::InitializationMode> p_initMode;
};
}
