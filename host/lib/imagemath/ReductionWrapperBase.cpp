/*
 * Defines the virtual destructors that allow reductions to be destroyed through base pointers.
 */
#include "host/lib/imagemath/ReductionWrapperBase.h"

namespace Kestrion::ImageMath::internal
{
ReductionWrapperBase::~ReductionWrapperBase() = default;
ReductionWrapperGlBase::~ReductionWrapperGlBase() = default;
}
