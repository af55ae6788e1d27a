#pragma once

#include "anatomy/registration/ASCRegistrationMethod.h"

#include <map>
#include <string>
#include <utility>

namespace Kestrion
{
class AnatomicalStructureRegistration;

namespace ASCRegistrationMethods
{
namespace detail
{
/// The loop every `PerAnatomy<T>` runs: registers each one-to-one, contributing structure pair
/// with `registration`, gathers the results under the moving identifiers, moves what they share
/// into the global part and applies the whole to `moving`. False, with nothing applied, when a
/// pair that takes part could not be registered (each such pair is logged), when no pair was
/// registered or when the task was cancelled; false with an error when an object of `moving`
/// could not be moved (the others have moved). `registered` receives, per moving identifier
/// registered, `name` and, when the registration chose among others, the choice.
bool registerPerAnatomy(const AnatomicalStructureRegistration& registration, AnatomicalStructureCollection& fixed,
						AnatomicalStructureCollection& moving, bool rigid, Progress* progress, const std::string& name,
						std::map<std::string, std::string>& registered);
}

/// Runs the per-structure registration T on every pair of corresponding structures as one
/// method of a registration sequence. Its settings are those of T.
template <typename T>
class PerAnatomy : public ASCRegistrationMethod
{
public:
	/// The identifier becomes "PerAnatomy" + `identifier`, the name "Per-Anatomy " + `name`; T is
	/// made from the further arguments.
	template <typename... Args>
	PerAnatomy(const std::string& identifier, const std::string& name, Args&&... args)
		: m_identifierText("PerAnatomy" + identifier)
		, m_nameText("Per-Anatomy " + name)
		, m_registration(std::forward<Args>(args)...)
	{
	}

	void configure(const Properties* properties) override { m_registration.configure(properties); }
	void configuration(Properties* properties) const override { m_registration.configuration(properties); }
	Configurable& settings() override { return m_registration; }

	bool computeRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving) override
	{
		std::map<std::string, std::string> registered;
		m_registration.setProgress(progress());
		const bool registeredAny = detail::registerPerAnatomy(m_registration, fixed, moving, rigid(), progress(), m_nameText, registered);
		m_registration.setProgress(nullptr);
		if (!registeredAny)
			return false;
		for (auto& [identifier, how] : registered)
			noteRegistered(identifier, std::move(how));
		return true;
	}
	std::string identifier() const override { return m_identifierText; }
	std::string name() const override { return m_nameText; }

	T& reg() { return m_registration; }
	const T& reg() const { return m_registration; }

private:
	std::string m_identifierText;
	std::string m_nameText;
	T m_registration;
};
}
}
