/*
 * Delegates each structure pair to one candidate registration. The constructors build the
 * candidate list with the identity in front, and `selectRegistrationMethod` makes the choice that
 * `canRegister`, `nameFor` and `computeRegistration` all rely on. Since the choice is made anew in
 * each call and depends on the owner's current type, a changed setting can change the answer
 * between two calls for the same pair.
 */
#include "anatomy/registration/AutomaticRegistration.h"

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/registration/DeformableMesh.h"
#include "anatomy/registration/ImageRegistration.h"
#include "anatomy/registration/PointsAndPlanes.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/Log.h"

#include <algorithm>

namespace Kestrion::AnatomicalStructureRegistrations
{
namespace
{
/// The identity for any pair: what a registration of type 0 gives every structure.
class DummyAnatomicalStructureRegistration : public AnatomicalStructureRegistration
{
public:
	std::optional<AnatomicalStructureDeformation> computeRegistration(const StructurePair&) const override
	{
		return AnatomicalStructureDeformation(ScaledIso3::identity());
	}
	bool canRegister(const StructurePair&) const override { return true; }
	RegistrationType registrationType() const override { return GlobalLinear; }
	std::string name() const override { return "Identity"; }
};

AutomaticRegistration::Candidates standardCandidates()
{
	AutomaticRegistration::Candidates candidates;
	candidates.push_back(std::make_unique<PointsAndPlanes>(PointsAndPlanes::RotationWithoutPlanes));
	candidates.push_back(std::make_unique<PointsAndPlanes>(PointsAndPlanes::RotationWithPlanes));
	candidates.push_back(std::make_unique<DeformableMesh>());
	candidates.push_back(std::make_unique<ImageRegistration>());
	return candidates;
}
}

AutomaticRegistration::AutomaticRegistration(const ASCRegistration* owner)
	: AutomaticRegistration(standardCandidates(), owner)
{
}

AutomaticRegistration::AutomaticRegistration(Candidates candidates, const ASCRegistration* owner)
	: m_reg(owner)
{
	// The identity must stay at index 0: `selectRegistrationMethod` takes the front element for
	// type 0 and starts its search at index 1.
	m_candidates.reserve(candidates.size() + 1);
	m_candidates.push_back(std::make_unique<DummyAnatomicalStructureRegistration>());
	// Null candidates are dropped here because the selection dereferences every element without a
	// test.
	for (auto& candidate : candidates)
		if (candidate)
			m_candidates.push_back(std::move(candidate));
}

// The base part is copied, including the progress pointer. The source is left without candidates,
// even the identity, so its selection returns null from then on.
AutomaticRegistration::AutomaticRegistration(AutomaticRegistration&& other)
	: AnatomicalStructureRegistration(other)
	, m_candidates(std::move(other.m_candidates))
	, m_reg(other.m_reg)
	, m_fallbackRegistrationType(other.m_fallbackRegistrationType)
{
}

AutomaticRegistration& AutomaticRegistration::operator=(AutomaticRegistration&& other)
{
	AnatomicalStructureRegistration::operator=(other);
	m_candidates = std::move(other.m_candidates);
	m_reg = other.m_reg;
	m_fallbackRegistrationType = other.m_fallbackRegistrationType;
	return *this;
}

AutomaticRegistration::~AutomaticRegistration() = default;

AnatomicalStructureRegistration::RegistrationType AutomaticRegistration::registrationType() const
{
	return m_reg ? m_reg->p_registrationType.value() : m_fallbackRegistrationType;
}

const AnatomicalStructureRegistration* AutomaticRegistration::selectRegistrationMethod(const StructurePair& structures) const
{
	const int type = registrationType();
	if (m_candidates.empty())
		return nullptr;
	if (type == 0)
		return m_candidates.front().get();
	// The test replaces the pair's own rigid flag by false, while the chosen candidate later
	// receives the pair unchanged.
	std::vector<const AnatomicalStructureRegistration*> applicable;
	for (std::size_t i = 1; i < m_candidates.size(); ++i)
		if (m_candidates[i]->canRegister({structures.fixed, structures.moving, false, structures.initial}))
			applicable.push_back(m_candidates[i].get());
	// Candidates of types 4, 2, 2 become 2, 2, 4. With the `Deformable` bit the 4 is taken,
	// without it the second 2: among equal types the one listed later wins, which is why the sort
	// has to be stable.
	std::stable_sort(applicable.begin(), applicable.end(),
					 [](const auto* a, const auto* b) { return a->registrationType() < b->registrationType(); });
	if (applicable.empty())
		return nullptr;
	if (type & Deformable)
		return applicable.back();
	// The comparison is with exactly `Deformable`, so a candidate that combines this bit with a
	// linear one still counts here.
	for (auto it = applicable.rbegin(); it != applicable.rend(); ++it)
		if ((*it)->registrationType() != Deformable)
			return *it;
	// Reached only when every applicable candidate is purely deformable; stability makes this the
	// one listed first.
	return applicable.front();
}

std::string AutomaticRegistration::nameFor(const StructurePair& structures) const
{
	const AnatomicalStructureRegistration* chosen = selectRegistrationMethod(structures);
	return chosen ? chosen->nameFor(structures) : name();
}

bool AutomaticRegistration::canRegister(const StructurePair& structures) const
{
	// With type 0 this holds for any pair, as the identity is returned without a test.
	return selectRegistrationMethod(structures) != nullptr;
}

std::optional<AnatomicalStructureDeformation> AutomaticRegistration::computeRegistration(const StructurePair& structures) const
{
	const AnatomicalStructureRegistration* chosen = selectRegistrationMethod(structures);
	if (!chosen)
	{
		if (Log::admits(Log::Info, ""))
			Log::log(Log::Info, "", "Failed to find suitable registration method for " + structures.fixed.identifier());
		return std::nullopt;
	}
	// The candidates report where this registration does.
	auto* candidate = const_cast<AnatomicalStructureRegistration*>(chosen);
	candidate->setProgress(progress());
	std::optional<AnatomicalStructureDeformation> result = chosen->computeRegistration(structures);
	// The candidate outlives this call but does not own the progress object, so the pointer is
	// taken back once the run ends.
	candidate->setProgress(nullptr);
	return result;
}
}
