#pragma once

#include <cstddef>
#include <optional>

namespace Kestrion
{
class AnatomicalStructure;
}

namespace Kestrion::AnatomyPluginUtils
{
struct RegistrationResidual
{
	/// Root mean square distance, world units.
	double rms = 0.0;
	std::size_t points = 0;
};

/// How far a registered structure lies from its fixed counterpart: the RMS distance over the
/// keypoints both hold with finite positions, and over the points of the meshes, point clouds,
/// graphs and splines both hold under one key with the same point count (point i with point i).
/// Empty when there is no such point.
std::optional<RegistrationResidual> registrationResidual(const AnatomicalStructure& registered, const AnatomicalStructure& fixed);
}
