#include "anatomy/processing/MergeASCAlgorithm.h"

#include "anatomy/keys/AnatomyKeys.h"
#include "anatomy/processing/MeshDisplacements.h"
#include "anatomy/processing/StoreCombination.h"
#include "anatomy/processing/WatchedCollections.h"
#include "anatomy/structures/AddedStructure.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/StoreVisitor.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/String.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace Kestrion
{
namespace
{
const char* const category = "Anatomy.MergeASCAlgorithm";

std::vector<std::string> numbered(const std::string& letter, int last)
{
	std::vector<std::string> out;
	for (int i = 1; i <= last; ++i)
		out.push_back(letter + std::to_string(i));
	return out;
}

std::vector<std::string> spineMembers()
{
	std::vector<std::string> out = numbered("L", 6);
	for (const std::string& id : numbered("T", 12))
		out.push_back(id);
	for (const std::string& id : numbered("C", 7))
		out.push_back(id);
	return out;
}

std::vector<std::string> sacrumMembers()
{
	std::vector<std::string> out = {Keys::Spine_Sacrum.str()};
	for (const std::string& id : numbered("S", 7))
		out.push_back(id);
	return out;
}

/// "3 keypoints, 1 plane and 2 meshes" for the non-zero counts, in the order of the kinds.
std::string countText(const std::size_t (&counts)[8])
{
	// Singular and plural, indexed by content kind.
	static const char* const names[8][2] = {{"mesh", "meshes"}, {"point cloud", "point clouds"}, {"keypoint", "keypoints"},
		{"spline", "splines"}, {"image set", "image sets"}, {"plane", "planes"}, {"graph", "graphs"}, {"deformation", "deformations"}};
	std::vector<std::string> parts;
	for (AnatomyPlugin::ContentType kind : AnatomyPlugin::storeOrder)
		if (const std::size_t n = counts[static_cast<int>(kind)])
			parts.push_back(fmt::format("{} {}", n, names[static_cast<int>(kind)][n == 1 ? 0 : 1]));
	std::string text;
	for (std::size_t i = 0; i < parts.size(); ++i)
		text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
	return text;
}

/// The stores of one kind of every member, in member order.
template <typename Store>
std::vector<const Store*> storesOf(const std::vector<AnatomicalStructure*>& members, const Store& (AnatomicalStructure::*store)() const)
{
	std::vector<const Store*> out;
	for (const AnatomicalStructure* member : members)
		out.push_back(&(member->*store)());
	return out;
}
}

std::string FusionLosses::text() const
{
	const std::string dropped = countText(this->dropped);
	const std::string replaced = countText(this->replaced);
	if (dropped.empty() && replaced.empty())
		return {};
	std::string text = "Fusing";
	if (!dropped.empty())
		text += " left out " + dropped + " of the fused structures";
	if (!replaced.empty())
		text += std::string(dropped.empty() ? "" : " and") + " replaced " + replaced + " that " + fmt::format("{}", fmt::join(replacedIn, ", ")) +
			" held under the same keys";
	return text + ": a fused structure keeps only the combined meshes, point clouds and images of its members";
}

MergeASCAlgorithm::MergeASCAlgorithm(std::vector<AnatomicalStructureCollection*> collections)
	: m_collections(std::move(collections))
{
	// The host may delete a collection while it keeps the algorithm.
	watchCollections(*this, m_collections, m_deleted);
	inPlace.setDescription("Change the first collection itself instead of handing out a merged copy");
	mergeSpine.setDescription("Fuse the vertebrae L1-L6, T1-T12 and C1-C7 into one structure \"Kestrion.Spine\"");
	mergeRibs.setDescription("Fuse every structure whose identifier contains \"rib\" into one structure \"Kestrion.Ribs\"");
	mergeLungs.setDescription("Fuse every structure whose identifier contains \"lung\" into one structure \"Kestrion.Lungs\"");
	mergeSacrum.setDescription("Fuse the sacrum and S1-S7 into one structure \"Kestrion.Spine.Sacrum\"");
	// The groups fuse structures inside one collection; with several they mean nothing.
	if (m_collections.size() != 1)
		for (Parameter<bool>* group : {&mergeSpine, &mergeRibs, &mergeLungs, &mergeSacrum})
			group->setAttribute("hidden", "true");
}

MergeASCAlgorithm::~MergeASCAlgorithm() = default;

bool MergeASCAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	if (collections.empty())
		return false;
	if (collections.size() == 1 && !dynamic_cast<GenericASC*>(collections.front()))
		return false;
	if (out)
		*out = new MergeASCAlgorithm(collections);
	return true;
}

void MergeASCAlgorithm::compute()
{
	if (m_deleted)
	{
		Log::logf(Log::Error, category, "Failed to merge: the collection \"{}\" was deleted", *m_deleted);
		m_output.reset();
		return setStatus(Failed);
	}
	if (m_collections.empty() || !m_collections.front())
	{
		Log::log(Log::Error, category, "Not enough input data");
		return;
	}
	AnatomicalStructureCollection* working = m_collections.front();
	if (!inPlace.value())
	{
		m_output = working->cloneCollection();
		if (!m_output)
		{
			Log::log(Log::Error, category, "Failed to copy the collection " + working->describe());
			return setStatus(Failed);
		}
		working = m_output.get();
	}

	const Run run = m_collections.size() > 1 ? mergeCollections(*working) : mergeGroups(*working);
	if (run != Run::Done)
	{
		if (run == Run::Canceled)
			Log::log(Log::Info, category, "Merging cancelled: the collection was left as it was");
		// A partial result is no result.
		if (!inPlace.value())
			m_output.reset();
		return setStatus(Failed);
	}
	setStatus(Success);
}

MergeASCAlgorithm::Run MergeASCAlgorithm::mergeCollections(AnatomicalStructureCollection& working)
{
	Progress::Task task(progress(), static_cast<int>(m_collections.size() - 1), "Merging collections");
	bool incomplete = false;
	if (inPlace.value())
	{
		// In place, the collection itself changes: every copy is made before any is added, and
		// the work then runs to its end, so that neither a copy that cannot be made nor a cancel
		// leaves it half merged.
		if (task.wasCanceled())
			return Run::Canceled;
		const std::vector<const AnatomicalStructureCollection*> others(m_collections.begin() + 1, m_collections.end());
		incomplete = !working.merge(others, true);
		for (std::size_t i = 1; i < m_collections.size(); ++i)
			task.incrementStep();
	}
	else
		for (std::size_t i = 1; i < m_collections.size(); ++i)
		{
			if (task.wasCanceled())
				return Run::Canceled;
			// A structure that cannot be copied fails the run: the copy with the others is dropped.
			if (m_collections[i] && !working.merge(*m_collections[i], true))
				incomplete = true;
			task.incrementStep();
		}
	// A receiver of the merge's changes may have deleted a collection still to be merged: the
	// others are merged, but the result lacks that one.
	return deletedDuringTheMerge() || incomplete ? Run::Failed : Run::Done;
}

bool MergeASCAlgorithm::deletedDuringTheMerge() const
{
	if (!m_deleted)
		return false;
	Log::logf(Log::Error, category, "Failed to merge: the collection \"{}\" was deleted during the merge", *m_deleted);
	return true;
}

MergeASCAlgorithm::Run MergeASCAlgorithm::mergeGroups(AnatomicalStructureCollection& working)
{
	// The substring groups are fixed before any group changes the collection.
	std::vector<std::string> lungs, ribs;
	for (const AnatomicalStructure* structure : m_collections.front()->anatomicalStructures())
	{
		const std::string id = structure->identifier();
		if (String::iContains(id, "lung"))
			lungs.push_back(id);
		if (String::iContains(id, "rib"))
			ribs.push_back(id);
	}
	const std::vector<std::pair<const Parameter<bool>*, std::pair<std::vector<std::string>, std::string>>> groups = {
		{&mergeSpine, {spineMembers(), Keys::Spine.str()}},
		{&mergeRibs, {ribs, Keys::Ribs.str()}},
		{&mergeLungs, {lungs, Keys::Lungs.str()}},
		{&mergeSacrum, {sacrumMembers(), Keys::Spine_Sacrum.str()}},
	};
	const int enabled = static_cast<int>(std::count_if(groups.begin(), groups.end(), [](const auto& g) { return g.first->value(); }));
	Progress::Task task(progress(), enabled, "Merging structures");
	FusionLosses losses;
	// Said also when a later group fails: the groups fused before it stay fused.
	const auto report = [&losses] {
		if (const std::string text = losses.text(); !text.empty())
			Log::log(Log::Warning, "", text);
	};
	// In place, the first fusion changes the collection itself: from then on the groups run to
	// their end, so that a cancel never leaves some fused and others not.
	bool cancellable = true;
	// In place, a group that fails leaves those fused before it fused: the failure says which.
	std::vector<std::string> fused;
	const auto reportStop = [&](const std::string& target) {
		// A clone is dropped whole, and a deleted collection holds nothing any more.
		if (!inPlace.value() || fused.empty() || m_deleted)
			return;
		std::vector<std::string> notReached;
		bool after = false;
		for (const auto& [parameter, group] : groups)
		{
			if (after && parameter->value())
				notReached.push_back(group.second);
			after = after || group.second == target;
		}
		std::string text = fmt::format("Merging stopped at {}: {} stay{} fused in the collection", target, fmt::join(fused, ", "),
			fused.size() == 1 ? "s" : "");
		if (!notReached.empty())
			text += fmt::format(", {} {} not fused", fmt::join(notReached, ", "), notReached.size() == 1 ? "was" : "were");
		Log::log(Log::Error, category, text);
	};
	for (const auto& [parameter, group] : groups)
	{
		if (!parameter->value())
			continue;
		if (cancellable && task.wasCanceled())
			return Run::Canceled;
		if (!mergeStructures(working, group.first, group.second, cancellable ? progress() : nullptr, &losses))
		{
			report();
			if (cancellable && task.wasCanceled())
				return Run::Canceled;
			reportStop(group.second);
			return Run::Failed;
		}
		// In place, a receiver of the fusion's announcement may delete the collection.
		if (deletedDuringTheMerge())
		{
			report();
			return Run::Failed;
		}
		cancellable = !inPlace.value();
		fused.push_back(group.second);
		task.incrementStep();
	}
	report();
	return Run::Done;
}

bool MergeASCAlgorithm::mergeStructures(AnatomicalStructureCollection& collection, std::vector<std::string> members,
	const std::string& target, Progress* progress, FusionLosses* leftOut)
{
	// Everything is combined before anything is taken out, so a failure leaves the collection as
	// it was.
	std::vector<AnatomicalStructure*> found;
	for (const std::string& id : members)
		for (AnatomicalStructure* candidate : collection.allAnatomicalStructuresByIdentifier(id))
			if (std::find(found.begin(), found.end(), candidate) == found.end())
			{
				found.push_back(candidate);
				break;
			}
	// The combining reports progress, and each later change is announced: a receiver may take out
	// (and delete) a member, the target or the collection itself.
	SignalReceiver watcher;
	bool collectionGone = false;
	bool anyMemberGone = false;
	std::vector<bool> memberGone(found.size(), false);
	std::vector<std::string> memberIds;
	collection.Data::signalDeleted.connect(&watcher, [&collectionGone](const Data*) { collectionGone = true; });
	for (std::size_t i = 0; i < found.size(); ++i)
	{
		memberIds.push_back(found[i]->identifier());
		found[i]->signalDeleted.connect(&watcher, [&memberGone, &anyMemberGone, i] { memberGone[i] = anyMemberGone = true; });
	}
	const auto reportCollectionGone = [&target] {
		Log::log(Log::Error, category, "The collection was deleted while its structures were fused into " + target);
		return false;
	};
	// A member deleted before its objects were all combined fails the fusion: the others stay.
	const auto combinedAll = [&](const auto& combination) {
		if (collectionGone)
			return reportCollectionGone();
		if (anyMemberGone)
		{
			const std::size_t i = static_cast<std::size_t>(std::find(memberGone.begin(), memberGone.end(), true) - memberGone.begin());
			Log::log(Log::Error, category,
				"The structure " + memberIds[i] + " was deleted while its group was combined into " + target +
					"; the other structures were left as they were");
			return false;
		}
		return combination.has_value();
	};
	auto meshes = AnatomicalStructureProcessing::combineMeshes(storesOf(found, &AnatomicalStructure::meshes), target, progress, anyMemberGone);
	if (!combinedAll(meshes))
		return false;
	auto clouds =
		AnatomicalStructureProcessing::combinePointClouds(storesOf(found, &AnatomicalStructure::pointclouds), target, progress, anyMemberGone);
	if (!combinedAll(clouds))
		return false;
	auto images = AnatomicalStructureProcessing::combineImages(storesOf(found, &AnatomicalStructure::images), target, progress, anyMemberGone);
	if (!combinedAll(images))
		return false;
	AnatomicalStructure* into = nullptr;
	for (AnatomicalStructure* candidate : collection.allAnatomicalStructuresByIdentifier(target))
		if (std::find(found.begin(), found.end(), candidate) == found.end())
		{
			into = candidate;
			break;
		}
	if (!into)
	{
		// A receiver of its arrival may take it out again and add a structure of its own.
		into = addAndFind(collection, std::make_unique<GenericAnatomicalStructure>(target));
		if (collectionGone)
			return reportCollectionGone();
		if (!into)
		{
			Log::log(Log::Error, category, "Cannot find or create the structure " + target + "; its members were left as they were");
			return false;
		}
	}

	// The target's own mesh or point cloud under a members' key is replaced by their combination,
	// which has other vertices: a stored deformation displacing it per vertex would no longer fit.
	for (const auto& combined : *meshes)
		if (into->meshes().contains(combined.key))
			if (const std::string displaced = AnatomicalStructureProcessing::deformationDisplacingMesh(*into, combined.key); !displaced.empty())
			{
				Log::log(Log::Error, category,
					target + " holds the deformation " + displaced + " with per-vertex displacements of its mesh " + combined.key +
						", which the combined mesh would no longer fit; the structures were left as they were");
				return false;
			}
	for (const auto& combined : *clouds)
		if (into->pointclouds().contains(combined.key))
			if (const std::string displaced = AnatomicalStructureProcessing::deformationDisplacingPointCloud(*into, combined.key);
				!displaced.empty())
			{
				Log::log(Log::Error, category,
					target + " holds the deformation " + displaced + " with per-point displacements of its point cloud " + combined.key +
						", which the combined point cloud would no longer fit; the structures were left as they were");
				return false;
			}

	if (leftOut)
	{
		using AnatomyPlugin::ContentType;
		for (std::size_t i = 0; i < found.size(); ++i)
			if (!memberGone[i])
				AnatomyPlugin::forEachStore(*found[i], [leftOut](const auto& store, ContentType kind) {
					if (kind != ContentType::Meshes && kind != ContentType::PointClouds && kind != ContentType::Images)
						leftOut->dropped[static_cast<int>(kind)] += store.size();
				});
		std::size_t replaced = 0;
		const auto count = [&](const auto& combination, const auto& store, ContentType kind) {
			for (const auto& combined : combination)
				if (store.contains(combined.key))
				{
					++leftOut->replaced[static_cast<int>(kind)];
					++replaced;
				}
		};
		count(*meshes, into->meshes(), ContentType::Meshes);
		count(*clouds, into->pointclouds(), ContentType::PointClouds);
		count(*images, into->images(), ContentType::Images);
		if (replaced > 0)
			leftOut->replacedIn.push_back(target);
	}

	bool intoGone = false;
	into->signalDeleted.connect(&watcher, [&intoGone] { intoGone = true; });
	std::vector<std::unique_ptr<AnatomicalStructure>> taken;
	for (std::size_t i = 0; i < found.size() && !collectionGone; ++i)
		if (!memberGone[i])
			taken.push_back(collection.takeAnatomicalStructure(found[i]));
	if (collectionGone)
		return reportCollectionGone();
	// Storing announces each combined object too: a receiver may take the target out (and delete
	// it), or delete the collection, while it is filled.
	const bool stored = !intoGone && collection.anatomicalStructureIndex(into) >= 0 &&
						AnatomicalStructureProcessing::storeCombination(std::move(*meshes), into->meshes(), intoGone) &&
						AnatomicalStructureProcessing::storeCombination(std::move(*clouds), into->pointclouds(), intoGone) &&
						AnatomicalStructureProcessing::storeCombination(std::move(*images), into->images(), intoGone);
	if (collectionGone)
		return reportCollectionGone();
	// Read before the announcement, whose receivers may delete the collection.
	const bool filled = stored && collection.anatomicalStructureIndex(into) >= 0;
	collection.signalAnatomicalStructuresChanged.emitSignal();
	if (!filled)
	{
		Log::log(Log::Error, category,
			"The structure " + target + " was taken out while its group was fused into it; the combined objects were dropped");
		return false;
	}
	return true;
}

Algorithm::Outcome MergeASCAlgorithm::outcome() const
{
	return inPlace.value() ? Outcome::ChangedInputs : Outcome::Output;
}

DataList MergeASCAlgorithm::changedInputs() const
{
	DataList changed;
	if (inPlace.value() && !m_collections.empty())
		changed.add(m_collections.front());
	return changed;
}

DataList MergeASCAlgorithm::usedInputs() const
{
	DataList used;
	for (AnatomicalStructureCollection* collection : m_collections)
		if (collection)
			used.add(collection);
	return used;
}

OwningDataList MergeASCAlgorithm::outputPrototypes() const
{
	OwningDataList prototypes;
	if (!inPlace.value() && !m_collections.empty() && m_collections.front())
		prototypes.add(m_collections.front()->constructCollection());
	return prototypes;
}

OwningDataList MergeASCAlgorithm::takeOutput()
{
	OwningDataList out;
	if (m_output)
		out.add(std::unique_ptr<Data>(m_output.release()));
	return out;
}
}
