#include "anatomy/deformation/ASCDeformation.h"

#include "anatomy/deformation/ApplyDeformation.h"
#include "anatomy/deformationvalues/DeformationLog.h"
#include "anatomy/structures/AddedStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "host/core/Log.h"

#include <memory>

namespace Kestrion
{
namespace
{
bool isFrozen(const AnatomicalStructure& structure)
{
	bool frozen = false;
	return structure.attributes().param(ASCDeformation::frozenString, frozen) && frozen;
}

/// A pair as the structures it names when the walk begins: receivers of the signals a move sends
/// may take structures out of either collection, which shifts the indices of the rest, or delete
/// them, and a structure they add may then take a deleted one's address.
struct StructurePair
{
	const AnatomicalStructure* from;
	/// Null when the destination has no counterpart.
	AnatomicalStructure* to;
	bool oneToOne;
	std::unique_ptr<StructureDeletionWatch> watch;

	/// False once either structure was deleted or taken out of its collection.
	bool present(const AnatomicalStructureCollection& source, const AnatomicalStructureCollection& destination) const
	{
		return !watch->deleted() && source.anatomicalStructureIndex(from) >= 0 &&
			   (!to || destination.anatomicalStructureIndex(to) >= 0);
	}
};

std::vector<StructurePair> structurePairs(const AnatomicalStructureCollection& source, AnatomicalStructureCollection& destination,
										  bool includeUnmatched)
{
	std::vector<StructurePair> pairs;
	for (const ASCDeformation::ASCorrespondence& pair :
		 ASCDeformation::getCorrespondingStructures(source, destination, includeUnmatched))
	{
		AnatomicalStructure* to = pair.secondIndex >= 0 && pair.secondIndex < destination.numAnatomicalStructures()
									  ? &destination.anatomicalStructure(pair.secondIndex)
									  : nullptr;
		const AnatomicalStructure& from = source.anatomicalStructure(pair.firstIndex);
		pairs.push_back({&from, to, pair.oneToOne, std::make_unique<StructureDeletionWatch>(from, to ? *to : from)});
	}
	return pairs;
}

/// Empty when every structure of the pairs, and the collection's own content, can be moved;
/// otherwise why not. Checked before anything moves: a structure refusing its transform would
/// stop nothing, and the collection would be left half moved.
std::string moveError(const std::vector<StructurePair>& pairs, const ASCDeformation& deformation,
					  const AnatomicalStructureCollection& source)
{
	const Eigen::Matrix4d collectionMatrix = source.matrixToWorld();
	if (const std::string error = linearPartError(deformation.linearPart(), &collectionMatrix); !error.empty())
		return "the global part: " + error;
	for (const StructurePair& pair : pairs)
	{
		if (isFrozen(*pair.from))
			continue;
		const std::string identifier = pair.from->identifier();
		const auto entry = pair.oneToOne ? deformation.deformations().find(identifier) : deformation.deformations().end();
		const ScaledIso3 t =
			entry != deformation.deformations().end() ? deformation.linearPart() * entry->second.linearPart() : deformation.linearPart();
		const Eigen::Matrix4d matrix = pair.from->matrixToWorld();
		if (const std::string error = linearPartError(t, &matrix); !error.empty())
			return identifier + ": " + error;
	}
	return {};
}

/// The destination structure of a pair; a clone of `source` added to the destination when the
/// pair has none. Null (error logged) when the destination refuses the clone, and null when a
/// receiver of its arrival deleted either collection.
AnatomicalStructure* destinationOf(const StructurePair& pair, const AnatomicalStructure& source,
								   AnatomicalStructureCollection& destination, const bool& gone)
{
	if (pair.to)
		return pair.to;
	const std::string identifier = source.identifier();
	// A clone that could not be made has said why; the collection would call it a null structure.
	std::unique_ptr<AnatomicalStructure> copy = source.clone();
	AnatomicalStructure* clone = copy ? addAndFind(destination, std::move(copy)) : nullptr;
	// Receivers of the clone's arrival may delete either collection.
	if (gone)
		return nullptr;
	if (clone)
		return clone;
	Log::log(Log::Error, deformationLogCategory, "Failed to add missing structure with identifier: " + identifier);
	return nullptr;
}
}

bool applyDeformation(const AnatomicalStructureCollection& source, const ASCDeformation& deformation,
					  AnatomicalStructureCollection& destination, bool createMissingObjects,
					  bool createMissingAnatomicalStructures)
{
	// A receiver of the signals the move sends may delete either collection: nothing of it may be
	// read after that.
	const StructureDeletionWatch watch(source, destination);
	const bool& gone = watch.deleted();
	const StructureDeletionWatch destinationWatch(destination);

	const std::vector<StructurePair> pairs = structurePairs(source, destination, createMissingAnatomicalStructures);
	if (const std::string error = moveError(pairs, deformation, source); !error.empty())
	{
		Log::log(Log::Error, deformationLogCategory, "Failed to apply deformation to " + error + "; nothing was moved");
		return false;
	}
	bool result = true;
	const AnatomicalStructureDeformation globalOnly(deformation.linearPart());
	// Listeners hear of the structures once, after all of them have moved. Blocked by hand: a
	// blocker's end would reach the signal of a deleted collection.
	const bool wasBlocked = destination.signalAnatomicalStructuresChanged.setBlocked(true);
	for (const StructurePair& pair : pairs)
	{
		if (gone)
			break;
		// A structure taken out or deleted meanwhile is no longer this move's business.
		if (!pair.present(source, destination))
			continue;
		const AnatomicalStructure& from = *pair.from;
		if (isFrozen(from))
			continue;
		AnatomicalStructure* to = destinationOf(pair, from, destination, gone);
		if (gone)
			break;
		if (!to)
		{
			result = false;
			continue;
		}
		// Receivers of a clone's arrival may have taken the source structure out: the clone then
		// stays as it was made, unmoved.
		if (!pair.to && !pair.present(source, destination))
		{
			result = false;
			continue;
		}
		const auto entry = pair.oneToOne ? deformation.deformations().find(from.identifier()) : deformation.deformations().end();
		if (entry != deformation.deformations().end())
		{
			result = applyDeformation(from, deformation.linearPart(), entry->second, *to, createMissingObjects) && result;
			continue;
		}
		// Without its own entry a structure follows the global part; an empty counterpart is only
		// filled when missing structures are wanted as well.
		const bool createObjects = createMissingObjects && (createMissingAnatomicalStructures || !to->empty());
		result = applyDeformation(from, globalOnly, *to, createObjects) && result;
	}
	if (!gone)
		result = applyDeformation(static_cast<const AnatomicalStructure&>(source), globalOnly,
								  static_cast<AnatomicalStructure&>(destination), createMissingObjects) &&
				 result;
	if (gone)
		Log::log(Log::Error, deformationLogCategory, "Failed to apply deformation: the collection was deleted while it moved");
	// A destination that outlived the source hears of the structures that moved before it went.
	if (destinationWatch.deleted())
		return false;
	destination.signalAnatomicalStructuresChanged.setBlocked(wasBlocked);
	destination.signalAnatomicalStructuresChanged.emitSignal();
	return result && !gone;
}
}
