#pragma once

#include "anatomy/similarity/ScaledIso3.h"

#include <Eigen/Core>

namespace Kestrion
{
/// |toMatrix − I| (Frobenius): how far a similarity is from doing nothing.
inline double distanceFromIdentity(const ScaledIso3& s)
{
	return (s.toMatrix() - Eigen::Matrix4d::Identity()).norm();
}
}
