#pragma once

#include <Eigen/Core>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureDeformation;
class Mesh;
}

namespace Kestrion::AnatomicalStructureRegistrations
{
/// Every vertex of the mesh in world coordinates moved by D: the first three components of
/// D·(v, 1) over the fourth, as a 3×N matrix.
Eigen::Matrix3Xd transformVertices(const Mesh& mesh, const Eigen::Matrix4d& d);

/// The affine motion D of a structure as its deformation: the linear part is the mean of the
/// similarities that best follow each mesh (unit scale when `rigid`; the identity centred at the
/// origin without meshes), and each mesh vertex and keypoint gets the displacement that, under
/// that linear part, takes it to where D does.
AnatomicalStructureDeformation motionToDeformation(const AnatomicalStructure& moving, const Eigen::Matrix4d& d, bool rigid);
}
