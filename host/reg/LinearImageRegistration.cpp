/*
 * Forwards both image sets to ParametricImageRegistration, which does all the registration work.
 */
#include "host/reg/LinearImageRegistration.h"

namespace Kestrion
{
LinearImageRegistration::LinearImageRegistration(const SharedImageSet* fixed, SharedImageSet* moving)
	: ParametricImageRegistration(fixed, moving)
{
}

LinearImageRegistration::~LinearImageRegistration() = default;
}
