#pragma once

#include <Eigen/Core>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureDeformation;
}

namespace Kestrion::AnatomicalStructureRegistrations
{
/// The affine motion D of a structure as its deformation: the linear part is the mean of the
/// similarities that best follow each mesh with points off one line (those on a line count only
/// when no other mesh does; unit scale when `rigid`; the identity centred at the origin without
/// meshes with points), and each mesh vertex and each keypoint with a position gets the
/// displacement that, under that linear part, takes it to where D does.
AnatomicalStructureDeformation motionToDeformation(const AnatomicalStructure& moving, const Eigen::Matrix4d& d, bool rigid);
}
