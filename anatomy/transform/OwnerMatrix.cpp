#include "anatomy/transform/OwnerMatrix.h"

#include <Eigen/LU>

#include <cmath>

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
	if (!owner->allFinite())
		return std::nullopt;
	const double det = owner->determinant();
	if (!std::isfinite(det) || det == 0.0)
		return std::nullopt;
	Eigen::Matrix4d inverse = owner->inverse();
	if (!inverse.allFinite())
		return std::nullopt;
	return inverse;
}
}
