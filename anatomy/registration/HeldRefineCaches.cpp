/*
 * Takes a snapshot of which cache entries are held when the object is built, then removes those
 * that turned up since. The constructors fill m_held through note, and removeArrived compares the
 * current images with it. Entries are matched by the structure's address plus key, so the snapshot
 * answers only for the very objects it was built from, not for copies of them.
 */
#include "anatomy/registration/HeldRefineCaches.h"

#include "anatomy/keys/AnatomyKeys.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "host/lib/image/SharedImageSet.h"

#include <array>
#include <optional>

namespace Kestrion::ASCRegistrationMethods
{
namespace
{
std::array<std::string, 2> cacheKeys()
{
	return {Keys::Crop.str(), Keys::DISADescriptor.str()};
}
}

HeldRefineCaches::HeldRefineCaches(const AnatomicalStructure& structure)
{
	note(structure);
}

HeldRefineCaches::HeldRefineCaches(const AnatomicalStructureCollection& collection)
{
	note(collection);
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		note(collection.anatomicalStructure(i));
}

void HeldRefineCaches::note(const AnatomicalStructure& structure)
{
	for (const std::string& key : cacheKeys())
		if (structure.images().contains(key))
			m_held.emplace(&structure, key);
}

bool HeldRefineCaches::held(const AnatomicalStructure& structure, const std::string& key) const
{
	return m_held.count({&structure, key}) > 0;
}

void HeldRefineCaches::removeArrived(AnatomicalStructure& structure) const
{
	// Created before the first removal, and asked first in the condition below, so that a
	// structure deleted by one removal is not read for the next key.
	const StructureDeletionWatch watch(structure);
	for (const std::string& key : cacheKeys())
		if (!watch.deleted() && structure.images().contains(key) && !held(structure, key))
			structure.images().take(key);
}

void HeldRefineCaches::removeArrived(AnatomicalStructureCollection& collection) const
{
	const StructureDeletionWatch watch(collection);
	// Kept outside the lambda because arrived returns a pointer into this array.
	const std::array<std::string, 2> keys = cacheKeys();
	const auto arrived = [&]() -> std::optional<std::pair<AnatomicalStructure*, const std::string*>> {
		// Index -1 stands for the collection's own store, which is searched before its structures.
		for (int i = -1; i < collection.numAnatomicalStructures(); ++i)
		{
			AnatomicalStructure& structure = i < 0 ? collection : collection.anatomicalStructure(i);
			for (const std::string& key : keys)
				if (structure.images().contains(key) && !held(structure, key))
					return std::pair{&structure, &key};
		}
		return std::nullopt;
	};
	// Looked up anew after each removal: its receivers may change the collection. Each removal
	// takes out one entry, so the walk ends.
	const std::size_t bound = 2 * (static_cast<std::size_t>(collection.numAnatomicalStructures()) + 1);
	// With three structures the bound is 2 * (3 + 1) = 8 removals.
	for (std::size_t left = bound; left > 0 && !watch.deleted(); --left)
	{
		const auto found = arrived();
		if (!found)
			return;
		found->first->images().take(*found->second);
	}
}
}
