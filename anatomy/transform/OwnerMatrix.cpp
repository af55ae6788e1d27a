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
	return balancedInverse(*owner);
}
}
