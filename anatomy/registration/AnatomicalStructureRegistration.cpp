/*
 * Supplies the naming defaults: an empty name, and a name per pair that follows whatever `name()`
 * a subclass overrides.
 */
#include "anatomy/registration/AnatomicalStructureRegistration.h"

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"

namespace Kestrion
{
AnatomicalStructureRegistration::~AnatomicalStructureRegistration() = default;

std::string AnatomicalStructureRegistration::name() const
{
	return {};
}

std::string AnatomicalStructureRegistration::nameFor(const StructurePair&) const
{
	return name();
}
}
