/*
 * Translates mode numbers and mesh keys into the string keys of a shape model's entries, and
 * inspects what a structure holds under them. Nothing is cached: each query reads the deformation
 * entries anew. Detection needs only the key prefix, counting needs an unbroken run from 0, and
 * the movement test also compares the stored data with the mesh.
 */
#include "anatomy/shapemodels/LinearShapeModel.h"

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/mesh/Mesh.h"

#include <charconv>

namespace Kestrion::LinearShapeModel
{
namespace
{
const std::string kModePrefix = "pca_";
}

std::string modeKey(int index)
{
	return kModePrefix + std::to_string(index);
}

int modeIndex(const std::string& key)
{
	// A bare "pca_" is refused here too, so at least one character follows the prefix when it is
	// read below.
	if (key.size() <= kModePrefix.size() || key.compare(0, kModePrefix.size(), kModePrefix) != 0)
		return -1;
	const char* first = key.data() + kModePrefix.size();
	const char* last = key.data() + key.size();
	// Keeps one spelling per index: "pca_07" gives -1, as modeKey(7) is "pca_7". The digit test
	// also stops a minus sign, which from_chars would accept.
	if (*first < '0' || *first > '9' || (*first == '0' && last - first > 1))
		return -1;
	int index = -1;
	const auto [end, error] = std::from_chars(first, last, index);
	// "pca_12x" ends before the x and a number beyond int sets the error; both give -1.
	return error == std::errc() && end == last ? index : -1;
}

std::string meshSingularValueKey(const std::string& meshKey)
{
	return singularValueKey + "_" + meshKey;
}

std::string maxDisplacementKey(const std::string& meshKey)
{
	return "max_displacment_mesh_deformation_" + meshKey;
}

bool hasModes(const AnatomicalStructure& structure)
{
	const auto& entries = structure.deformations().entries;
	// In key order the first key with the prefix, if there is one, sits exactly here, so one
	// comparison settles it.
	const auto first = entries.lower_bound(kModePrefix);
	return first != entries.end() && first->first.compare(0, kModePrefix.size(), kModePrefix) == 0;
}

bool isShapeModel(const AnatomicalStructureCollection& collection)
{
	if (hasModes(collection))
		return true;
	for (const AnatomicalStructure* structure : collection.anatomicalStructures())
		if (hasModes(*structure))
			return true;
	return false;
}

int modeCount(const AnatomicalStructure& structure)
{
	int count = 0;
	// Stops at the first gap: pca_0, pca_1 and pca_3 count as 2.
	while (structure.deformations().contains(modeKey(count)))
		++count;
	return count;
}

std::string meshPartProblem(const AnatomicalStructure& structure, const AnatomicalStructurePointwiseDeformation& part,
	const std::string& meshKey)
{
	const Mesh* mesh = structure.meshes().contains(meshKey) ? structure.meshes().at(meshKey).value().get() : nullptr;
	if (!mesh)
		return "the structure has no such mesh";
	if (!part.nonlinearPart())
		return "the mode has no displacements";
	if (part.nonlinearPart()->size() != mesh->vertices().size())
		return "displacement and vertex counts differ";
	return {};
}

bool modeMovesStructure(const AnatomicalStructure& structure, const std::string& modeKey)
{
	if (!structure.deformations().contains(modeKey) || !structure.deformations().at(modeKey).isValid())
		return false;
	// One fitting part is enough, so a true result does not vouch for the mode's other parts.
	for (const auto& [meshKey, part] : structure.deformations().at(modeKey).value().meshDeformations())
		if (meshPartProblem(structure, part, meshKey).empty())
			return true;
	return false;
}

std::unique_ptr<AnatomicalStructureCollection> cloneCollection(const AnatomicalStructureCollection& collection)
{
	return collection.cloneCollection();
}
}
