#pragma once

#include "host/core/DestructionWatch.h"
#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
class AnatomicalStructureCollection;
class DataList;
class SharedImageSet;

/// Projects the structures of a collection into the 2D view of an X-ray image set (its
/// controller draws them). Its only setting, "visible", switches every projected element on or
/// off through the style sheet "ASCProjection visibility hidden" it keeps in the collection's
/// display options: one rule "*:projective" hiding them, enabled while "visible" is false.
///
/// It holds collection and image set without owning them; either being deleted is noticed and
/// the sheet is then left alone.
class ASCProjectionAlgorithm : public Algorithm, public SignalReceiver
{
public:
	static const char* const styleSheetName;

	ASCProjectionAlgorithm(AnatomicalStructureCollection* asc, SharedImageSet* coneBeamData);
	/// Removes every sheet of its name from the collection's display options.
	~ASCProjectionAlgorithm() override;

	/// Exactly two items: one collection and one X-ray image set.
	static bool createCompatible(const DataList& data, Algorithm** out = nullptr);

	/// Reads "visible", then switches the sheet once when it changed.
	void configure(const Properties* properties) override;

	/// Nothing to compute: the projections are drawn by the controller. Sets no status, so a
	/// run without the controller is not taken for a projection done.
	void compute() override;
	/// The controller draws the projections: a run leaves nothing.
	Outcome outcome() const override { return Outcome::Nothing; }

	AnatomicalStructureCollection* asc() const { return m_asc; }
	SharedImageSet* coneBeamData() const { return m_coneBeamData; }

	Parameter<bool> p_visible{"visible", true, this};

private:
	void applyVisibility();

	AnatomicalStructureCollection* m_asc;
	SharedImageSet* m_coneBeamData;
	/// A listener to the sheet may have the host close this projection while it switches it.
	DestructionNotice m_destruction;
};
}
