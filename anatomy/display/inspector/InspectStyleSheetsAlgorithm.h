#pragma once

#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
class AnatomicalStructureCollection;
class DataList;

namespace AnatomyPlugin
{
/// Exposes the style sheets of one collection's display options as its configuration, for the
/// inspector to list and edit. It computes nothing. It follows its collection's deletion: from
/// then on it is detached, its configuration is empty and configuring it changes nothing.
class InspectStyleSheetsAlgorithm : public Algorithm, public SignalReceiver
{
public:
	explicit InspectStyleSheetsAlgorithm(AnatomicalStructureCollection& asc);
	~InspectStyleSheetsAlgorithm() override;

	/// True for a list of exactly one collection; then a new algorithm on it goes to `out` when given.
	static bool createCompatible(const DataList& data, Algorithm** out = nullptr);

	/// The inspected collection; only while `collection` is not null.
	AnatomicalStructureCollection& asc() { return *m_asc; }
	/// The inspected collection; null once it has been deleted.
	AnatomicalStructureCollection* collection() const { return m_asc; }

	/// The style-sheet blocks of the display options (created when missing), without any plain
	/// parameter.
	void configuration(Properties* properties) const override;
	/// Configures the display options with the same properties: style-sheet blocks replace the
	/// sheets, display parameters set theirs.
	void configure(const Properties* properties) override;
	void compute() override {}
	/// The inspector edits the sheets itself: a run leaves nothing.
	Outcome outcome() const override { return Outcome::Nothing; }

	/// The collection is being deleted; the algorithm is detached once the slots have run.
	SignalImpl<0> signalCollectionDeleted;

private:
	AnatomicalStructureCollection* m_asc;
};
}
}
