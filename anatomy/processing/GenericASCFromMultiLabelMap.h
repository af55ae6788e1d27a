#pragma once

#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Kestrion
{
class AnatomicalStructureCollection;
class LabelDataComponent;
class SharedImageSet;
}

namespace Kestrion::AnatomicalStructureProcessing
{
/// Turns an unsigned 8-bit multi-label map into generic structures, one surface mesh per label:
/// a label named by an identifier files its mesh under "Kestrion.Segmentation" (or the key of the
/// structure's only mesh) of that structure, one named identifier "/" key under that key. The
/// structures go into the caller's collection, or into a new one handed out by `takeOutput`.
class GenericASCFromMultiLabelMap : public Algorithm, public SignalReceiver
{
public:
	using Labels = std::optional<std::reference_wrapper<const LabelDataComponent>>;

	/// Without `labels` the label map's own are used. `target` may be null. The label map and
	/// the target are watched: once either is deleted, `compute` fails naming it.
	GenericASCFromMultiLabelMap(const SharedImageSet& labelMap, AnatomicalStructureCollection* target, Labels labels);
	~GenericASCFromMultiLabelMap() override;

	/// One or two data objects: exactly one non-empty unsigned 8-bit label map and at most one
	/// collection, which becomes the target.
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// The surfaces come from the label map's focused frame, or its first with a warning naming the
	/// frames left out where several are held and none is focused.
	/// Status 0, or 1 when the labels are missing or not unique, the surfaces cannot be made or
	/// the target refuses a structure (these stop the run), or when a mesh was skipped or filed
	/// under a default identifier (the run goes on with the others). A label never replaces the
	/// mesh another label gave in the same run: one naming a structure alone whose only mesh came
	/// so files under "Kestrion.Segmentation", and a second label of one place is skipped with an
	/// error. A run after `takeOutput` fills a new collection.
	void compute() override;
	OwningDataList takeOutput() override;
	/// A caller's collection is filled in place; a new one is handed out.
	Outcome outcome() const override;
	/// The caller's collection, when one was given and still exists.
	DataList changedInputs() const override;
	/// The label map and the caller's collection, while they exist: another object it was created
	/// on is not read.
	DataList usedInputs() const override;
	/// The new collection, when none was given.
	OwningDataList outputPrototypes() const override;

	/// Also create an empty structure for every label whose full name, "A/K" included, no
	/// structure of the target bears.
	Parameter<bool> addMissing{"addMissing", true, this};

private:
	/// Null once the label map is gone.
	const SharedImageSet* m_labelMap;
	std::unique_ptr<AnatomicalStructureCollection> m_created;
	AnatomicalStructureCollection* m_target;
	Labels m_labels;
	/// The target is a collection this algorithm created (and may have handed out).
	bool m_targetCreated = false;
	/// The caller gave a target (which may be gone since).
	const bool m_targetGiven;
	/// What the host deleted first, for the error.
	std::optional<std::string> m_deleted;
};
}
