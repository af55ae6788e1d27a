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
	/// The collection is borrowed and must outlive `compute`.
	explicit ClearASCAlgorithm(AnatomicalStructureCollection& collection);
	~ClearASCAlgorithm() override;

	/// Exactly one item, a collection.
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// Clears the collection; status 0.
	void compute() override;

private:
	AnatomicalStructureCollection* m_collection;
};
}
