#include "anatomy/deformation/ASCDeformation.h"

#include "anatomy/deformation/ApplyDeformation.h"
#include "anatomy/deformationvalues/DeformationLog.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/SignalBlocker.h"

namespace Kestrion
{
namespace
{
bool isFrozen(const AnatomicalStructure& structure)
{
	bool frozen = false;
	return structure.attributes().param(ASCDeformation::frozenString, frozen) && frozen;
}

/// The destination structure of a pair; a clone of `source` added to the destination when the
/// pair has none. Null (error logged) when the destination refuses the clone.
AnatomicalStructure* destinationOf(const ASCDeformation::ASCorrespondence& pair, const AnatomicalStructure& source,
								   AnatomicalStructureCollection& destination)
{
	if (pair.secondIndex >= 0 && pair.secondIndex < destination.numAnatomicalStructures())
		return &destination.anatomicalStructure(pair.secondIndex);
	const int count = destination.numAnatomicalStructures();
	if (!destination.addAnatomicalStructure(source.clone()) || destination.numAnatomicalStructures() <= count)
	{
		Log::log(Log::Error, deformationLogCategory, "Failed to add missing structure with identifier: " + source.identifier());
		return nullptr;
	}
	// Appended; the collection may hold a converted copy rather than the clone itself.
	return &destination.anatomicalStructure(destination.numAnatomicalStructures() - 1);
}
}

bool applyDeformation(const AnatomicalStructureCollection& source, const ASCDeformation& deformation,
					  AnatomicalStructureCollection& destination, bool createMissingObjects,
					  bool createMissingAnatomicalStructures)
{
	bool result = true;
	const AnatomicalStructureDeformation globalOnly(deformation.linearPart());
	{
		// Listeners hear of the structures once, after all of them have moved.
		const SignalBlocker blocker(destination.signalAnatomicalStructuresChanged);
		const auto pairs = ASCDeformation::getCorrespondingStructures(source, destination, createMissingAnatomicalStructures);
		for (const ASCDeformation::ASCorrespondence& pair : pairs)
		{
			const AnatomicalStructure& from = source.anatomicalStructure(pair.firstIndex);
			if (isFrozen(from))
				continue;
			AnatomicalStructure* to = destinationOf(pair, from, destination);
			if (!to)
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
			// Without its own entry a structure follows the global part; an empty counterpart is
			// only filled when missing structures are wanted as well.
			const bool createObjects = createMissingObjects && (createMissingAnatomicalStructures || !to->empty());
			result = applyDeformation(from, globalOnly, *to, createObjects) && result;
		}
		result = applyDeformation(static_cast<const AnatomicalStructure&>(source), globalOnly,
								  static_cast<AnatomicalStructure&>(destination), createMissingObjects) &&
				 result;
	}
	destination.signalAnatomicalStructuresChanged.emitSignal();
	return result;
}
}
