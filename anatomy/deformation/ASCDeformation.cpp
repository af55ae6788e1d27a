/*
 * Builds and reshapes the mapping from one structure collection onto another, held as a global
 * similarity applied after entries keyed by identifier. Construction pairs the structures, fits an
 * entry per one-to-one pair, then moves what the entries share into the global part. That step
 * turns entries into sample points before and after their movement, derives one similarity C from
 * them, and puts C on the global side and its inverse on the entries', so the two cancel. Since a
 * missing entry means "follow the global part alone", an entry that has become nearly the identity
 * can be dropped with hardly any effect.
 */
#include "anatomy/deformation/ASCDeformation.h"

#include "anatomy/deformationvalues/DeformationLog.h"
#include "anatomy/deformationvalues/IdentityDistance.h"
#include "anatomy/pointsets/FitScaledIso3.h"
#include "anatomy/pointsets/ObjectPoints.h"
#include "anatomy/pointsets/OnOneLine.h"
#include "anatomy/similarity/AverageScaledIso3.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>

namespace Kestrion
{
const char* const ASCDeformation::frozenString = "_frozen";
const char* const ASCDeformation::contributesToRegistrationString = "_contributesToRegistration";

namespace
{
/// Cleared by the first pair of a repeated identifier: the warning is given once per process,
/// whichever thread meets it.
std::atomic<bool> warnAboutMultipleCorrespondences{true};

constexpr double factoredIdentityTolerance = 1e-4;

/// Indices of every structure by identifier, in index order.
std::unordered_map<std::string, std::vector<int>> indicesByIdentifier(const AnatomicalStructureCollection& collection,
																	  std::vector<std::string>* identifiers = nullptr)
{
	std::unordered_map<std::string, std::vector<int>> indices;
	const int count = collection.numAnatomicalStructures();
	indices.reserve(static_cast<std::size_t>(count));
	if (identifiers)
		identifiers->reserve(static_cast<std::size_t>(count));
	for (int i = 0; i < count; ++i)
	{
		std::string identifier = collection.anatomicalStructure(i).identifier();
		// The map takes its copy first, because the move below leaves the string unspecified.
		indices[identifier].push_back(i);
		if (identifiers)
			identifiers->push_back(std::move(identifier));
	}
	return indices;
}

/// What of the collection moves by the global part alone whatever the entries say, or null: its
/// own content, and structures of a repeated identifier (paired by position).
const char* followsGlobalPartAlone(const AnatomicalStructureCollection& collection)
{
	// The qualified call asks the base class about the collection's own content, leaving its child
	// structures out of the question.
	if (!collection.AnatomicalStructure::empty())
		return "content of its own";
	for (const auto& entry : indicesByIdentifier(collection))
		if (entry.second.size() > 1)
			return "structures of a repeated identifier";
	return nullptr;
}

/// The sample points (before, after) of the common fit, as documented at the class.
void collectSamples(const AnatomicalStructureDeformation& entry, const AnatomicalStructure& structure,
					std::vector<Eigen::Vector3d>& before, std::vector<Eigen::Vector3d>& after)
{
	const ScaledIso3& linear = entry.linearPart();
	// Keypoints take precedence entirely: when every one of them is skipped as not finite, the
	// structure gives no sample and the centres below are not tried.
	if (!structure.keypoints().empty())
	{
		const auto& pairs = entry.keypointDeformations();
		for (const auto& [key, keypoint] : structure.keypoints().entries)
		{
			// A keypoint without a finite value gives no sample: it would make the fit NaN.
			if (!keypoint.isValid() || !keypoint.value().allFinite())
				continue;
			const Eigen::Vector3d k = keypoint.value();
			const auto pair = pairs.find(key);
			before.push_back(k);
			// The displacement is added before the linear part acts, the order in which an entry
			// moves a point. A keypoint without a stored displacement follows the linear part
			// alone.
			after.push_back(pair != pairs.end() ? linear * Eigen::Vector3d(k + pair->second.second) : linear * k);
		}
		return;
	}
	if (const auto& center = linear.center())
	{
		before.push_back(*center);
		after.push_back(linear * *center);
		return;
	}
	for (const auto* parts : {&entry.meshDeformations(), &entry.pointCloudDeformations(), &entry.graphDeformations(),
							  &entry.splineDeformations()})
		for (const auto& [key, part] : *parts)
			if (const auto& center = part.linearPart().center())
			{
				before.push_back(*center);
				// A part takes its centre to centre plus translation, since its turn and scale
				// leave the centre in place; the structure's linear part then follows.
				after.push_back(linear * Eigen::Vector3d(*center + part.linearPart().translation()));
			}
}
}

ASCDeformation::ASCDeformation()
	: m_linearPart(ScaledIso3::identity())
{
}

ASCDeformation::ASCDeformation(const ScaledIso3& linearPart)
	: m_linearPart(linearPart)
{
}

ASCDeformation::ASCDeformation(ASCDeformation&& other) noexcept
	: m_linearPart(other.m_linearPart)
	, m_deformations(std::move(other.m_deformations))
{
	// A moved-from map is only guaranteed to be valid, not empty, so it is emptied explicitly.
	other.m_deformations.clear();
}

ASCDeformation& ASCDeformation::operator=(ASCDeformation&& other) noexcept
{
	// Without this check a self-move would end in the clear below and lose the entries.
	if (this != &other)
	{
		m_linearPart = other.m_linearPart;
		m_deformations = std::move(other.m_deformations);
		other.m_deformations.clear();
	}
	return *this;
}

ASCDeformation::ASCDeformation(const AnatomicalStructureCollection& target, const AnatomicalStructureCollection& source,
							   bool rigid, bool skipNonContributing)
	: m_linearPart(ScaledIso3::identity())
{
	// The target goes first, so firstIndex belongs to it. Two targets "A" against one source "A"
	// give the pairs (0, 0) and (1, 0), both one to one; each writes the entry "A", and the later
	// fit that succeeds replaces the earlier one.
	for (const ASCorrespondence& pair : getCorrespondingStructures(target, source, false))
	{
		if (pair.firstIndex < 0 || pair.secondIndex < 0)
		{
			Log::log(Log::Error, deformationLogCategory, "Correspondence with invalid index generated");
			continue;
		}
		const AnatomicalStructure& targetStructure = target.anatomicalStructure(pair.firstIndex);
		const AnatomicalStructure& sourceStructure = source.anatomicalStructure(pair.secondIndex);
		bool contributes = true;
		if (skipNonContributing && sourceStructure.attributes().param(contributesToRegistrationString, contributes) &&
			!contributes)
			continue;
		// Tested after the contribution attribute, so that a pair left out on purpose does not use
		// up the single warning.
		if (!pair.oneToOne)
		{
			if (warnAboutMultipleCorrespondences.exchange(false))
				Log::log(Log::Warning, deformationLogCategory, "Skipping registration with multiple correspondences");
			continue;
		}
		if (auto deformation = AnatomicalStructureDeformation::create(targetStructure, sourceStructure, rigid))
			m_deformations.insert_or_assign(sourceStructure.identifier(), std::move(*deformation));
	}
	// The source serves as reference because the entries are keyed by its identifiers and act on
	// its coordinates.
	factorOutCommonLinearPart(true, rigid, &source);
}

std::vector<ASCDeformation::ASCorrespondence> ASCDeformation::getCorrespondingStructures(
	const AnatomicalStructureCollection& first, const AnatomicalStructureCollection& second, bool includeUnmatched)
{
	// Indexed once on both sides, so that pairing stays O(n log n) for large collections.
	std::vector<std::string> firstIdentifiers;
	const auto firstIndices = indicesByIdentifier(first, &firstIdentifiers);
	const auto secondIndices = indicesByIdentifier(second);
	// A named empty vector lets the conditional below yield a reference; a temporary there would
	// make it copy the index list.
	const std::vector<int> none;

	std::vector<ASCorrespondence> result;
	std::unordered_set<std::string> handled;
	for (int i = 0; i < static_cast<int>(firstIdentifiers.size()); ++i)
	{
		const std::string& identifier = firstIdentifiers[static_cast<std::size_t>(i)];
		const auto found = secondIndices.find(identifier);
		const std::vector<int>& matches = found != secondIndices.end() ? found->second : none;
		if (matches.size() == 1)
		{
			result.push_back({i, matches.front(), true});
			continue;
		}
		// The first namesake handles the whole group, so its pairs come out together: "A", "B",
		// "A" against "A", "A", "B" gives (0, 0), (2, 1) and then (1, 2).
		if (!handled.insert(identifier).second)
			continue;
		const std::vector<int>& namesakes = firstIndices.at(identifier);
		// Two against three pairs nothing, and includeUnmatched does not change that, because the
		// second side does hold the identifier.
		if (namesakes.size() == matches.size())
		{
			for (std::size_t k = 0; k < namesakes.size(); ++k)
				result.push_back({namesakes[k], matches[k], false});
		}
		else if (includeUnmatched && matches.empty())
		{
			for (int index : namesakes)
				result.push_back({index, -1, true});
		}
	}
	return result;
}

void ASCDeformation::factorOutCommonLinearPart(bool keepLinearPart, bool rigid, const AnatomicalStructureCollection* reference)
{
	if (m_deformations.empty())
		return;
	// Each entry first gathers its own shared movement in its linear part, the only place the
	// average and the factoring below look.
	for (auto& entry : m_deformations)
		entry.second.factorOutCommonLinearPart(rigid);

	std::vector<Eigen::Vector3d> before;
	std::vector<Eigen::Vector3d> after;
	if (reference)
	{
		// The first structure of each identifier, found in one pass over the reference.
		const auto index = indicesByIdentifier(*reference);
		for (const auto& [identifier, entry] : m_deformations)
		{
			const auto found = index.find(identifier);
			if (found != index.end())
				collectSamples(entry, reference->anatomicalStructure(found->second.front()), before, after);
		}
	}

	ScaledIso3 common = ScaledIso3::identity();
	// Samples on one line (structures in a row, one sample each) fix no turn about it, which the
	// entries' own linear parts still know.
	if (AnatomyPluginUtils::onOneLine(before) || AnatomyPluginUtils::onOneLine(after))
	{
		std::vector<ScaledIso3> parts;
		parts.reserve(m_deformations.size());
		for (const auto& entry : m_deformations)
			parts.push_back(entry.second.linearPart());
		common = averageScaledIso3(parts);
		if (rigid)
			common.scale() = 1.0;
	}
	else
	{
		common = AnatomyPluginUtils::fitScaledIso3View(AnatomyPluginUtils::asMatrix(before), AnatomyPluginUtils::asMatrix(after), !rigid, true);
	}

	const ScaledIso3 commonInverse = common.inverse();
	for (auto it = m_deformations.begin(); it != m_deformations.end();)
	{
		AnatomicalStructureDeformation& entry = it->second;
		// Global * C * C⁻¹ * entry equals global * entry. With plain shifts of 10 and 12 along x
		// and C a shift of 11, the entries keep −1 and +1. Displacements act before the linear
		// part and need no change.
		entry.linearPart() = commonInverse * entry.linearPart();
		// Both conditions matter: an entry with an identity linear part may still hold
		// displacements.
		if (entry.isLinear() && distanceFromIdentity(entry.linearPart()) < factoredIdentityTolerance)
			it = m_deformations.erase(it);
		else
			++it;
	}
	if (!keepLinearPart)
		m_linearPart = ScaledIso3::identity();
	// C goes on the right, next to the entries it was taken from; on the left it would no longer
	// cancel their C⁻¹.
	m_linearPart = m_linearPart * common;
}

void ASCDeformation::clean(double tolerance)
{
	for (auto it = m_deformations.begin(); it != m_deformations.end();)
	{
		AnatomicalStructureDeformation& entry = it->second;
		entry.clean(tolerance);
		const Eigen::Matrix4d m = entry.linearPart().toMatrix();
		const double difference = (m - Eigen::Matrix4d::Identity()).squaredNorm();
		// The identity has a squared norm of 4, so a tolerance of 0.001 allows a difference of up
		// to 0.002. The cap at 4 keeps a long translation, which inflates the norm of M, from
		// loosening the bound.
		if (entry.isLinear() && difference <= tolerance * tolerance * std::min(m.squaredNorm(), 4.0))
			it = m_deformations.erase(it);
		else
			++it;
	}
}

bool ASCDeformation::isEqualToLinearPart(double tolerance) const
{
	return std::all_of(m_deformations.begin(), m_deformations.end(), [tolerance](const auto& entry) {
		// The comparison is strict, so a tolerance of 0 gives false as soon as there is an entry.
		return entry.second.isLinear() && distanceFromIdentity(entry.second.linearPart()) < tolerance;
	});
}

void ASCDeformation::moveScaleToChildren(const AnatomicalStructureCollection* moved)
{
	// Scaling about the same centre lets the scale split off to the right of the global part. With
	// the centre at the origin, scale 2 and a shift of 1, x = 3 maps to 7; afterwards the entry
	// gives 6 and the global part adds 1.
	ScaledIso3 scaling(m_linearPart.center());
	scaling.scale() = m_linearPart.effectiveScale();
	// Decided before anything is modified, so the early return leaves the deformation as it was. A
	// scale of exactly 1 has nothing to lose and needs no check.
	if (moved && scaling.scale() != 1.0)
		if (const char* why = followsGlobalPartAlone(*moved))
		{
			Log::log(Log::Warning, deformationLogCategory, std::string("Keeping the scale in the global part: the collection holds ") + why);
			return;
		}
	m_linearPart.scale() = 1.0;
	// A structure without an entry follows the global part alone, which keeps no scale now.
	if (moved && scaling.scale() != 1.0)
		for (int i = 0; i < moved->numAnatomicalStructures(); ++i)
			m_deformations.try_emplace(moved->anatomicalStructure(i).identifier());
	// Multiplying from the left applies the scaling after the entry's own movement. Entries just
	// added as the identity become the pure scaling.
	for (auto& entry : m_deformations)
		entry.second = scaling * entry.second;
}

bool ASCDeformation::allFinite() const
{
	if (!m_linearPart.allFinite())
		return false;
	for (const auto& entry : m_deformations)
		if (!entry.second.allFinite())
			return false;
	return true;
}

void ASCDeformation::setLinearPartIdentity()
{
	// The entries are not compensated, so a structure's total movement changes unless the global
	// part already was the identity.
	m_linearPart = ScaledIso3::identity();
}
}
