#include "anatomy/processing/ClearASCAlgorithm.h"

#include "anatomy/structures/AnatomicalStructureCollection.h"

namespace Kestrion
{
ClearASCAlgorithm::ClearASCAlgorithm(AnatomicalStructureCollection& collection)
	: m_collection(&collection)
{
}

ClearASCAlgorithm::~ClearASCAlgorithm() = default;

bool ClearASCAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	auto* collection = data.size() == 1 ? dynamic_cast<AnatomicalStructureCollection*>(data.getFirst()) : nullptr;
	if (!collection)
		return false;
	if (out)
		*out = new ClearASCAlgorithm(*collection);
	return true;
}

void ClearASCAlgorithm::compute()
{
	m_collection->clear();
	// Clearing cannot fail; the host reads anything but 0 as a failure.
	setStatus(Success);
}
}
