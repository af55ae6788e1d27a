#include "host/lib/imagemath/ArrayBase.h"
#include "host/lib/imagemath/ReductionWrapperBase.h"

namespace Kestrion::ImageMath::internal
{
// The GPU evaluators need the host's GL layer; without it every expression is evaluated on the
// CPU, which is what a declined GPU attempt asks for.
bool ArrayGlBase::assignGl(const GlExprInterface&)
{
	return false;
}

bool ReductionWrapperGl::reduceGl(Eigen::VectorXd&, const PositionList*) const
{
	return false;
}
}
