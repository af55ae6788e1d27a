#include "anatomy/processing/MeshDisplacements.h"

#include "anatomy/structures/AnatomicalStructure.h"

namespace Kestrion::AnatomicalStructureProcessing
{
std::string deformationDisplacingMesh(const AnatomicalStructure& structure, const std::string& meshKey)
{
	for (const auto& [key, entry] : structure.deformations().entries)
	{
		if (!entry.isValid())
			continue;
		const auto& parts = entry.value().meshDeformations();
		if (const auto part = parts.find(meshKey); part != parts.end() && part->second.nonlinearPart())
			return key;
	}
	return {};
}
}
