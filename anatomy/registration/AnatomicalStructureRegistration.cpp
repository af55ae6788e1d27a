#include "anatomy/registration/AnatomicalStructureRegistration.h"

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"

namespace Kestrion
{
AnatomicalStructureRegistration::~AnatomicalStructureRegistration() = default;
}
