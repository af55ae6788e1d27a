/*
 * Both lookups search a structure's stored deformations for one that moves a given mesh or point
 * cloud point by point; they differ only in the part map they hand to the shared template.
 */
#include "anatomy/processing/MeshDisplacements.h"

#include "anatomy/structures/AnatomicalStructure.h"

namespace Kestrion::AnatomicalStructureProcessing
{
namespace
{
template <typename Parts>
std::string displacing(const AnatomicalStructure& structure, const std::string& objectKey, Parts parts)
{
	for (const auto& [key, entry] : structure.deformations().entries)
	{
		if (!entry.isValid())
			continue;
		const auto& map = parts(entry.value());
		// A deformation that lists the object but has no nonlinear part for it is passed over, and
		// the search goes on.
		if (const auto part = map.find(objectKey); part != map.end() && part->second.nonlinearPart())
			return key;
	}
	return {};
}
}

std::string deformationDisplacingMesh(const AnatomicalStructure& structure, const std::string& meshKey)
{
	return displacing(structure, meshKey, [](const AnatomicalStructureDeformation& d) -> const auto& { return d.meshDeformations(); });
}

std::string deformationDisplacingPointCloud(const AnatomicalStructure& structure, const std::string& cloudKey)
{
	return displacing(structure, cloudKey, [](const AnatomicalStructureDeformation& d) -> const auto& { return d.pointCloudDeformations(); });
}
}
