#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <optional>
#include <vector>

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

/// The points two structures hold in common, as pairs (`first[i]` of `a` with `second[i]` of
/// `b`): the keypoints both hold, and the points of the meshes, point clouds, graphs and splines
/// both hold under one key with the same point count (point i with point i). Pairs with a
/// non-finite side are left out.
void commonPoints(const AnatomicalStructure& a, const AnatomicalStructure& b, std::vector<Eigen::Vector3d>& first,
				  std::vector<Eigen::Vector3d>& second);

/// How far a registered structure lies from its fixed counterpart: the RMS distance over their
/// `commonPoints`. Empty when there is no such point.
std::optional<RegistrationResidual> registrationResidual(const AnatomicalStructure& registered, const AnatomicalStructure& fixed);
}
