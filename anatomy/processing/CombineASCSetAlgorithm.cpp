/*
 * Builds a set from copies of the borrowed collections. The deletion watch set up at construction
 * records a name in m_deleted, which compute checks before it touches a collection. A finished set
 * waits in m_output until takeOutput moves it out.
 */
#include "anatomy/processing/CombineASCSetAlgorithm.h"

#include "anatomy/processing/WatchedCollections.h"
#include "anatomy/structures/ASCSet.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"

namespace Kestrion
{
CombineASCSetAlgorithm::CombineASCSetAlgorithm(const std::vector<AnatomicalStructureCollection*>& collections)
	: m_collections(collections)
{
	// The host may delete a collection while it keeps the algorithm.
	watchCollections(*this, m_collections, m_deleted);
}

CombineASCSetAlgorithm::~CombineASCSetAlgorithm() = default;

bool CombineASCSetAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	if (data.empty())
		return false;
	// getAll picks out just the collections, so a differing size means the list held something
	// else.
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	if (collections.size() != data.size())
		return false;
	if (out)
		*out = new CombineASCSetAlgorithm(collections);
	return true;
}

void CombineASCSetAlgorithm::compute()
{
	if (m_deleted)
	{
		Log::logf(Log::Error, "", "Failed to combine the collections into a set: the collection \"{}\" was deleted", *m_deleted);
		// Drops the result of an earlier run, so a failed one leaves nothing to take.
		m_output.reset();
		setStatus(Failed);
		return;
	}
	auto set = std::make_unique<ASCSet>(false);
	for (const AnatomicalStructureCollection* collection : m_collections)
	{
		// A null takes no frame: {A, null, B} gives two frames, with B in the second.
		if (!collection)
			continue;
		// A set without one of the collections is no result.
		std::unique_ptr<AnatomicalStructureCollection> copy = collection->cloneCollection();
		if (!copy)
		{
			Log::log(Log::Error, "", "Failed to combine the collections into a set: " + collection->describe() + " could not be copied");
			m_output.reset();
			setStatus(Failed);
			return;
		}
		set->add(std::move(copy));
	}
	// Stored only once each copy has succeeded, so a partial set is never handed out.
	m_output = std::move(set);
	setStatus(Success);
}

OwningDataList CombineASCSetAlgorithm::outputPrototypes() const
{
	OwningDataList prototypes;
	prototypes.add(std::make_unique<ASCSet>(false));
	return prototypes;
}

OwningDataList CombineASCSetAlgorithm::takeOutput()
{
	OwningDataList out;
	// The move leaves m_output null, so the set is given out once per compute.
	out.add(std::move(m_output));
	return out;
}
}
