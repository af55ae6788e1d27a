#include "anatomy/processing/ClearASCAlgorithm.h"

#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"

namespace Kestrion
{
ClearASCAlgorithm::ClearASCAlgorithm(AnatomicalStructureCollection& collection)
	: m_collection(&collection)
{
	// The host may delete the collection while it keeps the algorithm.
	collection.Data::signalDeleted.connect(this, [this](const Data*) { m_collection = nullptr; });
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

DataList ClearASCAlgorithm::changedInputs() const
{
	// Not the creation's data list: that keeps pointing at a collection the host deleted. A list
	// leaves out null.
	return {m_collection};
}

void ClearASCAlgorithm::compute()
{
	const auto deleted = [this] {
		if (m_collection)
			return false;
		Log::log(Log::Error, "", "Failed to clear the collection: the collection was deleted");
		setStatus(Failed);
		return true;
	};
	if (deleted())
		return;
	m_collection->clear();
	// A receiver of a removal may delete the collection part way through: the clear did not finish.
	if (deleted())
		return;
	// Clearing cannot fail otherwise; the host reads anything but 0 as a failure.
	setStatus(Success);
}
}
