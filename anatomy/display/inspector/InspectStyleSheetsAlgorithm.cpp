#include "anatomy/display/inspector/InspectStyleSheetsAlgorithm.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/DataList.h"

namespace Kestrion::AnatomyPlugin
{
InspectStyleSheetsAlgorithm::InspectStyleSheetsAlgorithm(AnatomicalStructureCollection& asc)
	: m_asc(&asc)
{
	asc.signalDeleted.connect(this, [this](const Data*) {
		signalCollectionDeleted.emitSignal();
		m_asc = nullptr;
	});
}

InspectStyleSheetsAlgorithm::~InspectStyleSheetsAlgorithm()
{
	disconnectFromAllSignals();
}

bool InspectStyleSheetsAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	if (data.size() != 1)
		return false;
	auto* asc = dynamic_cast<AnatomicalStructureCollection*>(data.get(0));
	if (!asc)
		return false;
	if (out)
		*out = new InspectStyleSheetsAlgorithm(*asc);
	return true;
}

void InspectStyleSheetsAlgorithm::configuration(Properties* properties) const
{
	if (!properties)
		return;
	Algorithm::configuration(properties);
	if (m_asc)
		m_asc->components().getOrCreate<ASCDisplayOptions>()->configuration(properties);
	properties->clearParamsOnly();
}

void InspectStyleSheetsAlgorithm::configure(const Properties* properties)
{
	Algorithm::configure(properties);
	if (m_asc)
		m_asc->components().getOrCreate<ASCDisplayOptions>()->configure(properties);
}
}
