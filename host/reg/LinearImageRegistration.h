#pragma once

#include "host/reg/ParametricImageRegistration.h"

namespace Kestrion
{
/// Linear (rigid or affine) registration of the moving image set onto the fixed one; see
/// `ParametricImageRegistration`. Neither set is owned; both must outlive the registration.
class LinearImageRegistration : public ParametricImageRegistration
{
public:
	LinearImageRegistration(const SharedImageSet* fixed, SharedImageSet* moving);
	~LinearImageRegistration() override;
};
}
