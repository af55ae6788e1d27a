#pragma once

// Apart from Pose.h so that data headers name the convention without pulling in Eigen's geometry.
namespace Kestrion::Pose
{
/// Which way a data object's own `matrix()` maps: from world to the object's local coordinates
/// or from local coordinates to world.
enum TransformationConvention
{
	FromWorld = 0,
	ToWorld = 1
};
}
