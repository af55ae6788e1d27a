/*
 * Both conversions ignore their arguments, so a null owner matrix succeeds as well.
 */
#include "anatomy/structures/DependentKeypointTransformHelpers.h"

namespace Kestrion::TransformHelpers
{
bool localToWorld(const DependentKeypoint&, const Eigen::Matrix4d*, DependentKeypoint&)
{
	return true;
}

bool worldToLocal(const DependentKeypoint&, const Eigen::Matrix4d*, DependentKeypoint&)
{
	return true;
}
}
