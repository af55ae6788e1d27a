#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class ASCSet;
class AnatomicalStructureCollection;

/// Packs clones of collections into a new set, one collection per frame in the given order. The
/// inputs are not changed.
class CombineASCSetAlgorithm : public Algorithm, public SignalReceiver
{
public:
	/// The collections are borrowed and watched: once one is deleted, `compute` fails.
	explicit CombineASCSetAlgorithm(const std::vector<AnatomicalStructureCollection*>& collections);
	~CombineASCSetAlgorithm() override;

	/// One or more collections and nothing else.
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// A new set (replacing one not taken) with a clone of each collection; null entries are
	/// skipped. Status 0, or `Failed` with an error when a collection was deleted.
	void compute() override;
	/// The set, once; an empty list before `compute` or when it was taken already.
	OwningDataList takeOutput() override;
	/// The set.
	OwningDataList outputPrototypes() const override;

private:
	std::vector<AnatomicalStructureCollection*> m_collections;
	std::unique_ptr<ASCSet> m_output;
	/// Name of the first collection the host deleted.
	std::optional<std::string> m_deleted;
};
}
