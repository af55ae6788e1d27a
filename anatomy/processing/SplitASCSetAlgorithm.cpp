/*
 * Clones the collections of a set into an output list that the caller then takes away. A run
 * gathers its clones in a local list and moves them to the output only once all have succeeded, so
 * a failed run leaves earlier results as they were. The deletion handler nulls the set pointer,
 * which both the run and the prototypes test.
 */
#include "anatomy/processing/SplitASCSetAlgorithm.h"

#include "anatomy/structures/ASCSet.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"

namespace Kestrion
{
SplitASCSetAlgorithm::SplitASCSetAlgorithm(ASCSet& set)
	: m_set(&set)
{
	// The host may delete the set while it keeps the algorithm.
	set.Data::signalDeleted.connect(this, [this](const Data*) { m_set = nullptr; });
}

SplitASCSetAlgorithm::~SplitASCSetAlgorithm() = default;

bool SplitASCSetAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	auto* set = data.size() == 1 ? dynamic_cast<ASCSet*>(data.getFirst()) : nullptr;
	if (!set)
		return false;
	if (out)
		*out = new SplitASCSetAlgorithm(*set);
	return true;
}

void SplitASCSetAlgorithm::compute()
{
	if (!m_set)
	{
		Log::log(Log::Error, "", "Failed to split the set: the set was deleted");
		setStatus(Failed);
		return;
	}
	OwningDataList copies;
	for (int i = 0; i < m_set->size(); ++i)
	{
		const AnatomicalStructureCollection* collection = m_set->get(i);
		// Empty slots are skipped, so the output can gain fewer collections than the set has
		// entries.
		if (!collection)
			continue;
		// Collections missing from the output are no result.
		std::unique_ptr<AnatomicalStructureCollection> copy = collection->cloneCollection();
		if (!copy)
		{
			Log::log(Log::Error, "", "Failed to split the set: " + collection->describe() + " could not be copied");
			setStatus(Failed);
			return;
		}
		copies.add(std::move(copy));
	}
	for (std::unique_ptr<Data>& copy : copies.extractAll())
		m_output.add(std::move(copy));
	setStatus(Success);
}

OwningDataList SplitASCSetAlgorithm::outputPrototypes() const
{
	OwningDataList prototypes;
	for (Data* held : m_output.dataList())
		if (const auto* collection = dynamic_cast<const AnatomicalStructureCollection*>(held))
			prototypes.add(collection->constructCollection());
	// Once the set is deleted this adds nothing. With two collections held and three in the set,
	// five prototypes result.
	for (int i = 0; m_set && i < m_set->size(); ++i)
		if (const AnatomicalStructureCollection* collection = m_set->get(i))
			prototypes.add(collection->constructCollection());
	return prototypes;
}

OwningDataList SplitASCSetAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
