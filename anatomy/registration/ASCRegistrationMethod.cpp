/*
 * Maps identifiers to creator functions, so that a registration can build its sequence from names,
 * and holds the defaults and the collection move that methods share. Creators enter through
 * registerType, which asks a trial method for its key, and create later calls the stored creator
 * for a new method. The process-wide registry also publishes its identifiers to the host for as
 * long as it exists.
 */
#include "anatomy/registration/ASCRegistrationMethod.h"

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/registration/ASCRegistration.h"
#include "host/core/Log.h"
#include "host/lib/algorithm/PluginListings.h"

namespace Kestrion
{
namespace
{
const char* const listingName = "Registration methods";
}

ASCRegistrationMethod::~ASCRegistrationMethod() = default;

bool ASCRegistrationMethods::moveCollection(AnatomicalStructureCollection& moving, const ASCDeformation& deformation,
	const std::string& methodName)
{
	if (applyDeformation(moving, deformation, moving, false, false))
		return true;
	// The methods log under no category of their own.
	Log::log(Log::Error, "", methodName + " could not move every object of the moving collection.");
	return false;
}

std::string ASCRegistrationMethod::name() const
{
	return identifier();
}

ASCRegistrationMethod::Factory& ASCRegistrationMethod::factory()
{
	// Only the process-wide instance is published: copies belong to single registrations.
	struct ProcessFactory : Factory
	{
		// The map is still empty here, so a callback is published instead of a list: each call
		// reads the creators registered by then.
		ProcessFactory() { PluginListings::publish(listingName, [this] { return listing(); }); }
		/// The methods every registration offers, then those some registrations add, with their condition.
		std::vector<std::string> listing() const
		{
			std::vector<std::string> entries = identifiers();
			for (const auto& [identifier, needs] : ASCRegistration::conditionalMethods())
				entries.push_back(identifier + " (only in a registration given " + needs + ")");
			return entries;
		}
		// The callback holds this, so it is withdrawn while the base class's map still exists.
		~ProcessFactory() { PluginListings::withdraw(listingName); }
	};
	// Copying this into a plain Factory takes the creators only, so a copy's destruction leaves
	// the listing published.
	static ProcessFactory instance;
	return instance;
}

ASCRegistrationMethod::Factory::~Factory() = default;

void ASCRegistrationMethod::Factory::registerType(Creator creator)
{
	// This trial method only supplies the key and is destroyed on return. If the creator throws,
	// the map is still unchanged.
	const std::unique_ptr<ASCRegistrationMethod> prototype = creator();
	if (!prototype)
	{
		if (Log::admits(Log::Error, "AnatomyPlugin.ASCRegistrationMethod"))
			Log::log(Log::Error, "AnatomyPlugin.ASCRegistrationMethod", "Failed to register a registration method: its creator made no method");
		return;
	}
	m_creators[prototype->identifier()] = std::move(creator);
}

std::unique_ptr<ASCRegistrationMethod> ASCRegistrationMethod::Factory::create(const std::string& identifier) const
{
	auto it = m_creators.find(identifier);
	return it == m_creators.end() ? nullptr : it->second();
}

std::vector<std::string> ASCRegistrationMethod::Factory::identifiers() const
{
	std::vector<std::string> out;
	out.reserve(m_creators.size());
	for (const auto& entry : m_creators)
		out.push_back(entry.first);
	return out;
}
}
