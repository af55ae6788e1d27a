#include "anatomy/gui/browser/ASCAlgorithm.h"

#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/data/DataList.h"

#include <map>

namespace Kestrion::AnatomyPlugin
{
namespace
{
/// The browsers open on each living collection: the child items go only with the last of them,
/// as every other one still shows them.
std::map<const AnatomicalStructureCollection*, int>& openBrowsers()
{
	static std::map<const AnatomicalStructureCollection*, int> counts;
	return counts;
}
}

ASCAlgorithm::ASCAlgorithm(AnatomicalStructureCollection& asc)
	: m_asc(&asc)
{
	++openBrowsers()[&asc];
	// Watched first: a receiver of the child items announced below may delete the collection.
	m_watch = asc.signalDeleted.connect([this](const Data*) {
		openBrowsers().erase(m_asc);
		m_asc = nullptr;
	});
	asc.setEnableChildren(true);
}

ASCAlgorithm::~ASCAlgorithm()
{
	if (!m_asc)
		return;
	m_asc->signalDeleted.disconnect(m_watch.get());
	const auto open = openBrowsers().find(m_asc);
	if (open != openBrowsers().end() && --open->second > 0)
		return;
	if (open != openBrowsers().end())
		openBrowsers().erase(open);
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
