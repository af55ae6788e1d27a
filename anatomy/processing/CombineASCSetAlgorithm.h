#pragma once

#include "host/lib/algorithm/Algorithm.h"

#include <memory>
#include <vector>

namespace Kestrion
{
class ASCSet;
class AnatomicalStructureCollection;

/// Packs clones of collections into a new set, one collection per frame in the given order. The
/// inputs are not changed.
class CombineASCSetAlgorithm : public Algorithm
{
public:
	/// The collections are borrowed and must outlive `compute`.
	explicit CombineASCSetAlgorithm(const std::vector<AnatomicalStructureCollection*>& collections);
	~CombineASCSetAlgorithm() override;

	/// One or more collections and nothing else.
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// A new set (replacing one not taken) with a clone of each collection; null entries are
	/// skipped. Status 0.
	void compute() override;
	/// The set, once; an empty list before `compute` or when it was taken already.
	OwningDataList takeOutput() override;
	/// The set.
	OwningDataList outputPrototypes() const override;

private:
	std::vector<AnatomicalStructureCollection*> m_collections;
	std::unique_ptr<ASCSet> m_output;
};
}
