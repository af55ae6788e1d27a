/*
 * Explicit instantiations of assignment into an image leaf from another leaf, a number and four of
 * the module's operator trees, with the template bodies coming from ArrayAssign.h.
 */
#include "anatomy/imagemath/ArrayAssign.h"
#include "anatomy/imagemath/ModuleExpressions.h"

namespace Kestrion::ImageMath
{
using namespace Expressions;

template bool ImageLeaf::assign(const ExprBaseTpl<ImageLeaf>&);
template bool ImageLeaf::assign(const ExprBaseTpl<Number>&);
template bool ImageLeaf::assign(const ExprBaseTpl<DistanceMask>&);
template bool ImageLeaf::assign(const ExprBaseTpl<LabelPaint>&);
template bool ImageLeaf::assign(const ExprBaseTpl<ComponentProduct>&);
template bool ImageLeaf::assign(const ExprBaseTpl<DistanceUnion>&);
}
