#pragma once

#include <Eigen/Core>

#include <optional>

namespace Kestrion
{
class SharedImage;
}

namespace Kestrion::AnatomicalStructureRegistrations
{
/// The affine displacement û(x) = A·(x, 1) that best fits a dense displacement field in the
/// weighted least-squares sense: rows 0 to 2 of A regress each displacement component on the
/// homogeneous world coordinates of the field's voxels, weighted by the weight image resampled
/// onto the field's grid; row 3 is (0, 0, 0, 1). Adding 1 to A's first three diagonal entries
/// gives the point map x ↦ x + û(x).
///
/// `displacement`: three float channels, world millimetres; `weight`: one channel, any grid.
/// The sums run on the GPU where the images allow it. Empty when the fit is undetermined: a
/// weight that vanishes on the field's grid (one that does not overlap it, for one) or on all
/// but a plane of its voxels, or coefficients that are not finite.
std::optional<Eigen::Matrix4d> displacementToDeformation(SharedImage& displacement, SharedImage& weight);
}
