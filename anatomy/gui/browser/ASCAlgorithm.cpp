#include "anatomy/gui/browser/ASCAlgorithm.h"

#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/data/DataList.h"

namespace Kestrion::AnatomyPlugin
{
ASCAlgorithm::ASCAlgorithm(AnatomicalStructureCollection& asc)
	: m_asc(asc)
{
	m_asc.setEnableChildren(true);
}

ASCAlgorithm::~ASCAlgorithm()
{
	m_asc.setEnableChildren(false);
}

bool ASCAlgorithm::createCompatible(DataList data, Algorithm** out)
{
	AnatomicalStructureCollection* found = nullptr;
	int count = 0;
	for (std::size_t i = 0; i < data.size(); ++i)
		if (auto* asc = dynamic_cast<AnatomicalStructureCollection*>(data.get(i)))
		{
			found = asc;
			++count;
		}
	if (count != 1)
		return false;
	if (out)
		*out = new ASCAlgorithm(*found);
	return true;
}
}
