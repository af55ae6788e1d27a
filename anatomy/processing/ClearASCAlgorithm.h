#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
class AnatomicalStructureCollection;

/// Empties a collection in place: every structure is removed (each removal announced), then the
/// collection's own content, parameters and attributes are reset. The cleared collection is the
/// result; there is no output.
class ClearASCAlgorithm : public Algorithm, public SignalReceiver
{
public:
	/// The collection is borrowed and watched: once it is deleted, `compute` fails.
	explicit ClearASCAlgorithm(AnatomicalStructureCollection& collection);
	~ClearASCAlgorithm() override;

	/// Exactly one item, a collection.
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// Clears the collection; status 0, or `Failed` with an error once it was deleted.
	void compute() override;

	/// Changes its collection in place.
	Outcome outcome() const override { return Outcome::ChangedInputs; }
	/// The collection, while it exists.
	DataList changedInputs() const override;
	DataList usedInputs() const override { return changedInputs(); }

private:
	/// Null once the collection is gone.
	AnatomicalStructureCollection* m_collection;
};
}
