#pragma once
// Interface for other modules: nothing in this module calls it, only its tests do; it is not dead code.

#include "anatomy/keys/KeyValueStore.h"
#include "anatomy/structures/DependentKeypoint.h"
#include "anatomy/structures/DependentKeypointTransformHelpers.h"

namespace Kestrion
{
/// Stores of dependent keypoints (as the file format keeps them): no value test, and a local
/// value that the conversions leave as constructed.
template <>
struct KeyValueTraits<DependentKeypoint> : PassThroughValueTraits<DependentKeypoint>
{
	static bool worldToLocal(const DependentKeypoint& value, const Eigen::Matrix4d* owner, DependentKeypoint& local)
	{
		return TransformHelpers::worldToLocal(value, owner, local);
	}
	static bool localToWorld(const DependentKeypoint& local, const Eigen::Matrix4d* owner, DependentKeypoint& value)
	{
		return TransformHelpers::localToWorld(local, owner, value);
	}
};

// Compiled once, in DependentKeypointStore.cpp.
extern template class KeyValueStore<DependentKeypoint>;
}
