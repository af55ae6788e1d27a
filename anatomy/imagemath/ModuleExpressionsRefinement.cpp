/*
 * Explicit instantiations of assignment for the distance channel of an image set, the weight image
 * and its resampling.
 */
#include "anatomy/imagemath/ArrayAssign.h"
#include "anatomy/imagemath/ModuleExpressions.h"

namespace Kestrion::ImageMath
{
using namespace Expressions;

template bool SetLeaf::assign(const ExprBaseTpl<DistanceChannel>&);
template bool ImageLeaf::assign(const ExprBaseTpl<Weight>&);
template bool ImageLeaf::assign(const ExprBaseTpl<WeightResample>&);
}
