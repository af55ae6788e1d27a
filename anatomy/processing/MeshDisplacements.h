#pragma once

#include <string>

namespace Kestrion
{
class AnatomicalStructure;
}

namespace Kestrion::AnatomicalStructureProcessing
{
/// The key of the first stored deformation of the structure (shape model modes, a registration
/// result) with per-vertex displacements of its mesh `meshKey`; empty when none has them. Such a
/// deformation fits that mesh's vertices only, so a mesh put in its place would leave it unfit.
std::string deformationDisplacingMesh(const AnatomicalStructure& structure, const std::string& meshKey);
/// The same for per-point displacements of its point cloud `cloudKey`.
std::string deformationDisplacingPointCloud(const AnatomicalStructure& structure, const std::string& cloudKey);
}
