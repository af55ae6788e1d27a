#pragma once

#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructureCollection;
class Progress;

/// Merges collections, or fuses groups of structures inside one collection.
///
/// Several collections: the structures of the second and later ones are appended to the first,
/// a structure whose identifier is present already being skipped with a warning. One collection:
/// each enabled group is fused into one structure named by its anatomy key: the vertebrae L1–L6,
/// T1–T12, C1–C7 into "Kestrion.Spine", every identifier containing "rib" (any case) into
/// "Kestrion.Ribs", "lung" into "Kestrion.Lungs", and "Kestrion.Spine.Sacrum" with S1–S7 into
/// "Kestrion.Spine.Sacrum"; see `mergeStructures`. Both modes work on a clone that becomes the
/// output, or with "inPlace" on the first collection itself.
/// What fusing groups drops, by content kind (`AnatomyPlugin::ContentType` as index): the
/// members' contents that are not combined, and the target's own objects that a combination
/// replaced under the same key.
struct FusionLosses
{
	std::size_t dropped[8] = {};
	std::size_t replaced[8] = {};
	std::vector<std::string> replacedIn;

	/// "Fusing left out 3 keypoints and 1 plane of the fused structures and replaced 1 mesh that
	/// Kestrion.Spine held under the same keys: ..."; empty when nothing was lost.
	std::string text() const;
};

class MergeASCAlgorithm : public Algorithm, public SignalReceiver
{
public:
	/// The collections are borrowed and watched: once one is deleted, `compute` fails naming it
	/// and nothing is merged. The group parameters are hidden
	/// unless there is exactly one collection.
	explicit MergeASCAlgorithm(std::vector<AnatomicalStructureCollection*> collections);
	~MergeASCAlgorithm() override;

	/// One or more collections (other data is ignored); a single one must be a `GenericASC`.
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// Status 0 on success. No collection: an error and nothing changed. A group whose objects
	/// cannot be combined, or whose target cannot be found or created, stops the work with status
	/// 1, that group left as it was. A cancel stops before the next group or collection (status 1,
	/// nothing changed) until the first collection itself has changed: in place, the work then
	/// runs to its end. A structure of a later collection that cannot be copied fails the run; in
	/// place, nothing is then added. A collection deleted while the others are merged fails the
	/// run, naming it.
	/// Fusing says once, with counts, what it left out (`FusionLosses`).
	void compute() override;
	/// The merged clone, once; empty with "inPlace" (the first collection is the result).
	OwningDataList takeOutput() override;
	/// With "inPlace" the first collection changes; otherwise its merged clone is handed out.
	Outcome outcome() const override;
	/// The first collection, with "inPlace", while it exists.
	DataList changedInputs() const override;
	/// The collections it merges, while they exist: data of other kinds it was offered are left aside.
	DataList usedInputs() const override;
	/// The clone: a collection of the first one's class.
	OwningDataList outputPrototypes() const override;

	/// Fuses the members into the target structure: the first structure with the target
	/// identifier that is not a member, or a new generic structure appended under it. Members are
	/// taken in list order, each the first structure of that identifier not taken yet (absent ones
	/// are skipped); their meshes, point clouds and images are combined key by key into the
	/// target's stores (replacing the target's own objects under those keys, the entry getting the
	/// attributes of the last member holding the key), then the members are removed and
	/// destroyed with the rest of their content. An enabled group always leaves its target.
	/// False, with an error and the collection unchanged, when a combination fails or the target
	/// can be neither found nor created. False with an error also when a receiver of the changes
	/// takes the target out or deletes the collection: the members are gone by then, and the
	/// combined objects not yet stored are dropped. `leftOut`, when given, counts what the fusion
	/// dropped.
	static bool mergeStructures(AnatomicalStructureCollection& collection, std::vector<std::string> members, const std::string& target,
		Progress* progress = nullptr, struct FusionLosses* leftOut = nullptr);

	Parameter<bool> inPlace{"inPlace", false, this};
	Parameter<bool> mergeSpine{"mergeSpine", false, this};
	Parameter<bool> mergeRibs{"mergeRibs", false, this};
	Parameter<bool> mergeLungs{"mergeLungs", false, this};
	Parameter<bool> mergeSacrum{"mergeSacrum", false, this};

private:
	enum class Run
	{
		Done,
		Failed,
		Canceled
	};
	Run mergeCollections(AnatomicalStructureCollection& working);
	Run mergeGroups(AnatomicalStructureCollection& working);
	/// Whether a collection was deleted, said with an error.
	bool deletedDuringTheMerge() const;

	std::vector<AnatomicalStructureCollection*> m_collections;
	std::unique_ptr<AnatomicalStructureCollection> m_output;
	/// Name of the first collection the host deleted.
	std::optional<std::string> m_deleted;
};
}
