#include "anatomy/gui/browser/ASCAlgorithm.h"

#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/data/DataList.h"

namespace Kestrion::AnatomyPlugin
{
ASCAlgorithm::ASCAlgorithm(AnatomicalStructureCollection& asc)
	: m_asc(&asc)
{
	asc.setEnableChildren(true);
	m_watch = asc.signalDeleted.connect([this](const Data*) { m_asc = nullptr; });
}

ASCAlgorithm::~ASCAlgorithm()
{
	if (!m_asc)
		return;
	m_asc->signalDeleted.disconnect(m_watch.get());
	m_asc->setEnableChildren(false);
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
