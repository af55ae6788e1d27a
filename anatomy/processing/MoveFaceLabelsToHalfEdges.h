#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
class AnatomicalStructureCollection;
}

namespace Kestrion::AnatomicalStructureProcessing
{
/// Copies the face labels of every mesh that has them into the colours of the face's half-edges,
/// (label / 255, 1, 1, 0), so the labels travel with the half-edge colours. The meshes are
/// changed in place without notice to their stores; no output.
class MoveFaceLabelsToHalfEdges : public Algorithm, public SignalReceiver
{
public:
	explicit MoveFaceLabelsToHalfEdges(AnatomicalStructureCollection& collection);
	~MoveFaceLabelsToHalfEdges() override;

	/// Exactly one data object, a collection.
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// Status 0; `Failed` with an error once the collection was deleted.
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
