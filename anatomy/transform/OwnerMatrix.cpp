#include "anatomy/transform/OwnerMatrix.h"

#include "host/lib/math/BalancedInverse.h"

namespace Kestrion::TransformHelpers
{
std::optional<Eigen::Matrix4d> ownerMatrix(const Eigen::Matrix4d* owner)
{
	if (!owner)
		return Eigen::Matrix4d::Identity();
	if (!owner->allFinite())
		return std::nullopt;
	return *owner;
}

std::optional<Eigen::Matrix4d> inverseOwnerMatrix(const Eigen::Matrix4d* owner)
{
	if (!owner)
		return Eigen::Matrix4d::Identity();
	// Balanced first: a scaled rotation past about 1e±100 would seem singular by its determinant.
	std::optional<Eigen::Matrix4d> inverse = balancedInverse(*owner);
	// The inverse of an affine matrix is affine, but the cofactor inverse rounds its last row (to
	// 1 - 1e-16, say): an image set refuses such a placement, and would stay behind when its
	// owner moves.
	if (inverse && owner->row(3) == Eigen::RowVector4d(0.0, 0.0, 0.0, 1.0))
		inverse->row(3) = Eigen::RowVector4d(0.0, 0.0, 0.0, 1.0);
	return inverse;
}
}
