#pragma once

#include "anatomy/registration/StructurePair.h"
#include "host/core/Configurable.h"
#include "host/core/EnumValues.h"

#include <optional>
#include <string>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureDeformation;
class Progress;

/// Registers one structure onto its counterpart: the deformation that maps the moving structure
/// onto the fixed one. Settings are registered parameters of the `Configurable` base.
class AnatomicalStructureRegistration : public Configurable
{
public:
	/// Which parts of a deformation a registration produces or a caller keeps; any combination
	/// of the three bits is valid (0 none, 7 everything).
	enum RegistrationType : int
	{
		GlobalLinear = 1,  ///< one similarity common to the whole collection
		LocalLinear = 2,   ///< one similarity per structure
		Deformable = 4     ///< keypoint displacements and pointwise deformations
	};

	AnatomicalStructureRegistration() = default;
	AnatomicalStructureRegistration(const AnatomicalStructureRegistration&) = default;
	AnatomicalStructureRegistration& operator=(const AnatomicalStructureRegistration&) = default;
	~AnatomicalStructureRegistration() override;

	/// The deformation mapping the pair's moving structure onto its fixed one, or empty when the
	/// registration fails or does not apply.
	virtual std::optional<AnatomicalStructureDeformation> computeRegistration(const StructurePair& structures) const = 0;
	/// True when the two structures carry what this registration needs.
	virtual bool canRegister(const StructurePair& structures) const = 0;
	/// What the registration produces.
	virtual RegistrationType registrationType() const = 0;
	/// A name for people ("Points and Planes"); empty unless a registration gives one.
	virtual std::string name() const;
	/// The name of what registers this pair: the registration's own name, or, for one that
	/// chooses among others, the chosen one's.
	virtual std::string nameFor(const StructurePair& structures) const;

	/// Where long registrations report progress and poll the cancel request; not owned, may be
	/// null. The per-structure method sets it for the length of its run.
	void setProgress(Progress* progress) { m_progress = progress; }
	Progress* progress() const { return m_progress; }

private:
	Progress* m_progress = nullptr;
};
// The types are flags: a stored type is any combination of them.
KESTRION_ENUM_VALUES(AnatomicalStructureRegistration::RegistrationType, 0,
	AnatomicalStructureRegistration::GlobalLinear | AnatomicalStructureRegistration::LocalLinear | AnatomicalStructureRegistration::Deformable)
}
