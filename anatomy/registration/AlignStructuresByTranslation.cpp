/*
 * Computes one translation for the whole moving collection and applies it. `computeRegistration`
 * first counts how often each identifier occurs on both sides, then asks `structureOffset` for a
 * fixed-minus-moving vector per one-to-one pair, which in turn tries `objectOffset` on one kind of
 * object after another. The collected vectors are reduced axis by axis with `median`, and the
 * result goes to `moveCollection` as a pure shift. State between calls is limited to the
 * process-wide warning flag.
 */
#include "anatomy/registration/AlignStructuresByTranslation.h"

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/objectpoints/CommonEntries.h"
#include "anatomy/objectpoints/ImageCenter.h"
#include "anatomy/objectpoints/StructureCenter.h"
#include "anatomy/pointsets/ApproximateCenter.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace Kestrion::ASCRegistrationMethods
{
namespace
{
/// Cleared by the first identifier met that is not one-to-one: the warning is given once per
/// process, whether or not the log lets it through.
std::atomic<bool> warnAboutNonOneToOne{true};

// Occurrences of one identifier. `pairs` first counts the moving structures and is then multiplied
// by `fixed`, so it means the number of possible pairings only after that second step.
struct Counts
{
	int fixed = 0;
	int pairs = 0;
};

/// The mean difference of the centres of the objects both stores hold under one key.
template <typename T>
std::optional<Eigen::Vector3d> objectOffset(const KeyValueStore<std::unique_ptr<T>>& fixed,
											const KeyValueStore<std::unique_ptr<T>>& moving)
{
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	int count = 0;
	for (const auto& [key, entry] : fixed.entries)
	{
		const auto other = moving.entries.find(key);
		// Keys missing on the moving side and entries holding a null pointer are passed over,
		// which makes the dereferences below valid.
		if (other == moving.entries.end() || !entry.value() || !other->second.value())
			continue;
		const auto f = AnatomyPluginUtils::approximateCenter(*entry.value());
		const auto m = AnatomyPluginUtils::approximateCenter(*other->second.value());
		if (f && m)
		{
			sum += *f - *m;
			++count;
		}
	}
	if (count == 0)
		return std::nullopt;
	return Eigen::Vector3d(sum / count);
}

// The first source that yields a value ends the search, so a single common keypoint outweighs any
// number of common meshes. Sources are not mixed within one structure.
std::optional<Eigen::Vector3d> structureOffset(const AnatomicalStructure& fixed, const AnatomicalStructure& moving)
{
	std::set<std::string> skipped;
	const std::vector<std::string> keys = AnatomyPluginUtils::commonFiniteKeypoints(fixed, moving, &skipped);
	AnatomyPluginUtils::warnSkippedEntries("", "keypoints", moving.identifier(), skipped);
	if (!keys.empty())
	{
		Eigen::Vector3d sum = Eigen::Vector3d::Zero();
		for (const std::string& key : keys)
			sum += fixed.keypoints().at(key).value() - moving.keypoints().at(key).value();
		return Eigen::Vector3d(sum / static_cast<double>(keys.size()));
	}
	if (auto offset = objectOffset(fixed.graphs(), moving.graphs()))
		return offset;
	if (auto offset = objectOffset(fixed.splines(), moving.splines()))
		return offset;
	if (auto offset = objectOffset(fixed.pointclouds(), moving.pointclouds()))
		return offset;
	if (auto offset = objectOffset(fixed.meshes(), moving.meshes()))
		return offset;
	if (auto offset = objectOffset(fixed.images(), moving.images()))
		return offset;
	const auto f = AnatomyPluginUtils::approximateCenter(fixed);
	const auto m = AnatomyPluginUtils::approximateCenter(moving);
	if (f && m)
		return Eigen::Vector3d(*f - *m);
	return std::nullopt;
}

/// The element at floor(n/2) of the values in ascending order: the upper middle for even n.
double median(std::vector<double> values)
{
	// `values` must not be empty, or `*middle` would read past the end; the caller ensures this by
	// returning early without offsets. For 5, 1, 9, 3 the index is 2 and the result 5.
	const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
	std::nth_element(values.begin(), middle, values.end());
	return *middle;
}
}

AlignStructuresByTranslation::~AlignStructuresByTranslation() = default;

bool AlignStructuresByTranslation::computeRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving)
{
	std::map<std::string, Counts> counts;
	for (int i = 0; i < fixed.numAnatomicalStructures(); ++i)
	{
		Counts& row = counts[fixed.anatomicalStructure(i).identifier()];
		++row.fixed;
	}
	for (int i = 0; i < moving.numAnatomicalStructures(); ++i)
	{
		const auto row = counts.find(moving.anatomicalStructure(i).identifier());
		if (row != counts.end())
			++row->second.pairs;
	}
	// Two fixed and one moving structure give 2 pairs, one and one give 1. A fixed structure
	// without counterpart gives 0, which below is neither used nor warned about.
	for (auto& [identifier, row] : counts)
		row.pairs *= row.fixed;

	std::vector<Eigen::Vector3d> offsets;
	for (int i = 0; i < fixed.numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& f = fixed.anatomicalStructure(i);
		const std::string identifier = f.identifier();
		const Counts& row = counts.at(identifier);
		if (row.fixed == 1 && row.pairs == 1)
		{
			const AnatomicalStructure* m = moving.anatomicalStructureByIdentifier(identifier);
			bool contributes = true;
			// `contributes` starts as true, so a structure is left out only when the lookup
			// succeeds and delivers false.
			if (m->attributes().param(ASCDeformation::contributesToRegistrationString, contributes) && !contributes)
				continue;
			if (auto offset = structureOffset(f, *m))
				offsets.push_back(*offset);
		}
		else if (row.fixed > 1 || row.pairs > 1)
		{
			if (warnAboutNonOneToOne.exchange(false) && Log::admits(Log::Warning, ""))
				Log::log(Log::Warning, "",
						 "Ignoring non one-to-one mapping of anatomical structure " + identifier + " for translation alignment.");
		}
	}

	// This is also reached when pairs exist but all were excluded or had no usable centre.
	if (offsets.empty())
	{
		const auto f = AnatomyPluginUtils::approximateCenter(fixed);
		const auto m = AnatomyPluginUtils::approximateCenter(moving);
		if (f && m)
			offsets.push_back(*f - *m);
	}
	if (offsets.empty())
	{
		Log::log(Log::Error, "", "No structures to align");
		return false;
	}

	// Each axis is decided separately, so the result need not equal any single offset: (1,0,0),
	// (2,9,0) and (30,1,0) give (2,1,0).
	Eigen::Vector3d translation;
	for (int axis = 0; axis < 3; ++axis)
	{
		std::vector<double> values;
		values.reserve(offsets.size());
		for (const Eigen::Vector3d& offset : offsets)
			values.push_back(offset[axis]);
		translation[axis] = median(std::move(values));
	}
	ASCDeformation shift(ScaledIso3::identity());
	shift.linearPart().translation() = translation;
	// On failure no structure is noted as registered, even if some have moved.
	if (!moveCollection(moving, shift, name()))
		return false;
	for (int i = 0; i < moving.numAnatomicalStructures(); ++i)
		noteRegistered(moving.anatomicalStructure(i).identifier(), name());
	return true;
}

std::string AlignStructuresByTranslation::identifier() const
{
	return "AlignStructuresByTranslation";
}

std::string AlignStructuresByTranslation::name() const
{
	return "Align Structures by Translation";
}
}
