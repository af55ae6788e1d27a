#include "anatomy/registration/AnatomicalStructureRegistration.h"

#include "anatomy/deformation/values/AnatomicalStructureDeformation.h"

namespace Kestrion
{
AnatomicalStructureRegistration::~AnatomicalStructureRegistration() = default;
}
