#pragma once

#include <memory>
#include <string>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
class AnatomicalStructurePointwiseDeformation;
}

/// How a linear shape model lives in an ordinary collection: each structure keeps mode j of its
/// meshes as the deformation entry "pca_" + j (0-based, by decreasing singular value). A mode holds
/// one pointwise deformation per mesh key: identity linear parts and one displacement per vertex,
/// σⱼ times the left singular vector, so the displacement list of a mesh has norm σⱼ. The model's
/// zero point is the collection's own geometry.
namespace Kestrion::LinearShapeModel
{
/// Entry attribute (double): σⱼ of the last mesh written into the mode.
inline const std::string singularValueKey = "singular_value";

/// "pca_" + index.
std::string modeKey(int index);
/// The index of a key "pca_" + decimal digits (no sign, no leading zero unless "pca_0"); −1 for
/// any other key.
int modeIndex(const std::string& key);
/// Entry attribute (double): σⱼ of mesh K, "singular_value_" + K.
std::string meshSingularValueKey(const std::string& meshKey);
/// Entry attribute (double) caching the scale of mesh K in scaling mode 1,
/// "max_displacment_mesh_deformation_" + K.
std::string maxDisplacementKey(const std::string& meshKey);

/// True when a deformation key of the structure starts with "pca_".
bool hasModes(const AnatomicalStructure& structure);
/// True when the collection's own deformations or those of any structure have a "pca_" key.
bool isShapeModel(const AnatomicalStructureCollection& collection);
/// The number of consecutive modes pca_0, pca_1, … the structure holds.
int modeCount(const AnatomicalStructure& structure);
/// Why the part of a mode for mesh K cannot move the structure's mesh K (no such mesh, no
/// displacements, a displacement count other than its vertex count); empty when it can.
std::string meshPartProblem(const AnatomicalStructure& structure, const AnatomicalStructurePointwiseDeformation& part,
	const std::string& meshKey);
/// True when at least one mesh part of the structure's mode under the key can move its mesh.
bool modeMovesStructure(const AnatomicalStructure& structure, const std::string& modeKey);
/// A deep copy of the collection (modes included); null when it cannot be copied (see
/// `AnatomicalStructureCollection::cloneCollection`).
std::unique_ptr<AnatomicalStructureCollection> cloneCollection(const AnatomicalStructureCollection& collection);
}
