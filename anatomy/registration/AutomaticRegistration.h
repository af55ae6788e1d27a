#pragma once

#include "anatomy/registration/AnatomicalStructureRegistration.h"

#include <memory>
#include <vector>

namespace Kestrion
{
class ASCRegistration;
}

namespace Kestrion::AnatomicalStructureRegistrations
{
/// Picks, for every structure pair, one of a fixed list of candidate registrations from what the
/// two structures hold and from the registration type asked for: that of the owning collection
/// registration, or the fallback type while there is no owner.
///
/// With type 0 the identity registration is chosen. Otherwise the candidates whose test passes
/// (tested with rigid false) are ordered by their type, stably; with the `Deformable` bit the last
/// one is chosen, without it the last one that is not purely deformable (or, when all are, the
/// first one).
class AutomaticRegistration : public AnatomicalStructureRegistration
{
public:
	using Candidates = std::vector<std::unique_ptr<AnatomicalStructureRegistration>>;

	/// The identity registration, then points and planes without and with planes, the deformable
	/// mesh registration and the rigid image registration.
	explicit AutomaticRegistration(const ASCRegistration* owner = nullptr);
	/// The identity registration, then `candidates` in their order.
	AutomaticRegistration(Candidates candidates, const ASCRegistration* owner);
	AutomaticRegistration(AutomaticRegistration&& other);
	AutomaticRegistration& operator=(AutomaticRegistration&& other);
	~AutomaticRegistration() override;

	/// The owner is not owned and must outlive this registration or be replaced.
	void setReg(const ASCRegistration* owner) { m_reg = owner; }
	const ASCRegistration* reg() const { return m_reg; }
	void setFallbackRegistrationType(RegistrationType type) { m_fallbackRegistrationType = type; }

	/// The owner's "registrationType" at this moment, else the fallback type (`Deformable` at first).
	RegistrationType registrationType() const override;
	std::string name() const override { return "Automatic"; }
	/// The chosen candidate's name; "Automatic" when none applies.
	std::string nameFor(const StructurePair& structures) const override;
	/// True when a candidate is chosen for the pair.
	bool canRegister(const StructurePair& structures) const override;
	/// The chosen candidate's result; empty (with a message naming the fixed structure) when no
	/// candidate applies. Another candidate is not tried when the chosen one fails.
	std::optional<AnatomicalStructureDeformation> computeRegistration(const StructurePair& structures) const override;

	const Candidates& candidates() const { return m_candidates; }

protected:
	/// The chosen candidate, or null.
	const AnatomicalStructureRegistration* selectRegistrationMethod(const StructurePair& structures) const;

private:
	Candidates m_candidates;
	const ASCRegistration* m_reg = nullptr;
	RegistrationType m_fallbackRegistrationType = Deformable;
};
}
