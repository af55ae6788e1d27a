#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
class ASCSet;

/// Gives clones of a set's collections back as separate collections, in the set's order. The set
/// is not changed.
class SplitASCSetAlgorithm : public Algorithm, public SignalReceiver
{
public:
	/// The set is borrowed and watched: once it is deleted, `compute` fails.
	explicit SplitASCSetAlgorithm(ASCSet& set);
	~SplitASCSetAlgorithm() override;

	/// Exactly one item, an `ASCSet`.
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// Appends a clone of each collection to the output list (a second call appends a second
	/// series). Status 0, or `Failed` with an error once the set was deleted.
	void compute() override;
	/// The list; the algorithm keeps none.
	OwningDataList takeOutput() override;
	/// What the list will hold after the next `compute`: what it holds now, then one collection
	/// of each class in the set.
	OwningDataList outputPrototypes() const override;

private:
	/// Null once the set is gone.
	ASCSet* m_set;
	OwningDataList m_output;
};
}
