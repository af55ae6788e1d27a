/*
 * Turns two per-structure settings into attributes on the moving structures, without touching
 * their geometry. Each setting is a default with two exception lists, and valueFor resolves it for
 * one identifier. computeRegistration copies both settings, then walks the moving collection and
 * writes the resolved values under the attribute names that ASCDeformation defines.
 */
#include "anatomy/registration/ModifyBehavior.h"

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"

#include <algorithm>

namespace Kestrion::ASCRegistrationMethods
{
namespace
{
bool listed(const std::vector<std::string>& list, const std::string& identifier)
{
	return std::find(list.begin(), list.end(), identifier) != list.end();
}
}

ModifyBehavior::PerStructureBoolean::PerStructureBoolean(bool value)
	: p_default("default", false, this)
	, p_selected("selected", {}, this)
	, p_notSelected("not_selected", {}, this)
{
	// Assigned after construction, so the parameter is declared with false even where the setting
	// starts as true, as it does for contribute.
	p_default = value;
}

// The parameters are built anew with this object passed as their owner, not the one copied from.
ModifyBehavior::PerStructureBoolean::PerStructureBoolean(const PerStructureBoolean& other)
	: Configurable(other)
	, p_default(other.p_default, this)
	, p_selected(other.p_selected, this)
	, p_notSelected(other.p_notSelected, this)
{
}

ModifyBehavior::PerStructureBoolean& ModifyBehavior::PerStructureBoolean::operator=(const PerStructureBoolean& other)
{
	Configurable::operator=(other);
	p_default = other.p_default;
	p_selected = other.p_selected;
	p_notSelected = other.p_notSelected;
	return *this;
}

ModifyBehavior::PerStructureBoolean::~PerStructureBoolean() = default;

// The order of the tests decides conflicts: an identifier in both lists gives true. With default
// true and "A" only in the second list, "A" gives false and an unlisted "B" gives true.
bool ModifyBehavior::PerStructureBoolean::valueFor(const std::string& identifier) const
{
	if (listed(p_selected.value(), identifier))
		return true;
	if (listed(p_notSelected.value(), identifier))
		return false;
	return p_default.value();
}

ModifyBehavior::ModifyBehavior()
	: p_contribute("contribute", PerStructureBoolean(true), this)
	, p_frozen("frozen", PerStructureBoolean(false), this)
{
	for (ParameterBase* parameter : {static_cast<ParameterBase*>(&p_contribute), static_cast<ParameterBase*>(&p_frozen)})
	{
		parameter->setAttribute("collapsible", "true");
		parameter->setAttribute("tight", "true");
	}
	// The descriptions go on the parameters inside the held value, since the same struct serves
	// both settings and cannot word them itself.
	PerStructureBoolean& contribute = p_contribute.value();
	contribute.p_default.setDescription("Whether a structure in neither list takes part in the registration");
	contribute.p_selected.setDescription("Identifiers of structures that take part");
	contribute.p_notSelected.setDescription("Identifiers of structures that do not take part");
	PerStructureBoolean& frozen = p_frozen.value();
	frozen.p_default.setDescription("Whether a structure in neither list stays where it is when the result is applied");
	frozen.p_selected.setDescription("Identifiers of structures that stay where they are");
	frozen.p_notSelected.setDescription("Identifiers of structures that move");
}

ModifyBehavior::~ModifyBehavior() = default;

bool ModifyBehavior::computeRegistration(AnatomicalStructureCollection&, AnatomicalStructureCollection& moving)
{
	// Copies: writing an attribute may reach code that edits these settings.
	const PerStructureBoolean frozen = p_frozen.value();
	// Both copies are taken before the loop, so one run marks all structures from the same
	// settings.
	const PerStructureBoolean contribute = p_contribute.value();
	for (int i = 0; i < moving.numAnatomicalStructures(); ++i)
	{
		AnatomicalStructure& structure = moving.anatomicalStructure(i);
		// Held as a copy, so both marks are resolved for the same identifier even if the first
		// write leads to a rename.
		const std::string identifier = structure.identifier();
		// Written even when false, which clears a mark left by an earlier step. With untouched
		// settings a structure gets frozen false and contributes true.
		structure.attributes().setParam(ASCDeformation::frozenString, frozen.valueFor(identifier));
		structure.attributes().setParam(ASCDeformation::contributesToRegistrationString, contribute.valueFor(identifier));
	}
	// An empty collection also counts as success.
	return true;
}

std::string ModifyBehavior::identifier() const
{
	return "ModifyBehavior";
}

std::string ModifyBehavior::name() const
{
	return "Modify behavior (per structure)";
}
}
