/*
 * Forwards configuration calls to the display options the collection carries, looking them up anew
 * each time instead of storing them. The only state kept here is the collection pointer, which is
 * cleared when the collection signals its deletion. After that, both calls still run the base
 * class part but reach no options.
 */
#include "anatomy/display/inspector/InspectStyleSheetsAlgorithm.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/CarriedDisplayOptions.h"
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
	// The cast also yields null for a null entry, which is refused likewise.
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
	// A receiver of options made here may take them out again or delete the collection.
	if (ASCDisplayOptions* options = m_asc ? carriedDisplayOptions(*m_asc) : nullptr)
		options->configuration(properties);
	// Only sub-blocks may remain, since StyleSheetListModel turns each one into a row.
	properties->clearParamsOnly();
}

void InspectStyleSheetsAlgorithm::configure(const Properties* properties)
{
	Algorithm::configure(properties);
	if (ASCDisplayOptions* options = m_asc ? carriedDisplayOptions(*m_asc) : nullptr)
		options->configure(properties);
}
}
