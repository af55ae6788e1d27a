/*
 * Explicit instantiations of `reduce` for the module's additive sums: two centres of mass and four
 * weighted moments, with the bodies coming from ReductionImpl.h.
 */
#include "anatomy/imagemath/ModuleExpressions.h"
#include "anatomy/imagemath/ReductionImpl.h"

namespace Kestrion::ImageMath::internal
{
using namespace Expressions;

// The run-time typed sums; each compiles its typed CPU sums for the eight element types.

template Eigen::VectorXd ReductionWrapperTpl<ImgOps::add, CentreOfMass>::reduce(const PositionList*) const;
template Eigen::VectorXd ReductionWrapperTpl<ImgOps::add, ThresholdedCentreOfMass>::reduce(const PositionList*) const;
template Eigen::VectorXd ReductionWrapperTpl<ImgOps::add, MomentS0>::reduce(const PositionList*) const;
// The coordinate factor is a product of two leaves of slice degree 1, so its own slice degree is
// 2.
template Eigen::VectorXd ReductionWrapperTpl<ImgOps::add, MomentS1>::reduce(const PositionList*) const;
template Eigen::VectorXd ReductionWrapperTpl<ImgOps::add, MomentS2>::reduce(const PositionList*) const;
template Eigen::VectorXd ReductionWrapperTpl<ImgOps::add, MomentT>::reduce(const PositionList*) const;
}
