#pragma once

#include <set>
#include <string>
#include <utility>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;

namespace ASCRegistrationMethods
{
/// The image-based refinement's cache entries ("Kestrion.Crop", "Kestrion.DISADescriptor") that
/// a structure, or each structure of a collection, holds now. The refinement keeps its caches in
/// the registration's copy of the moving collection as it was given: a move that starts from that
/// copy, and creates what its destination lacks, would hand them on to the user's collection or
/// the output, which never held them.
class HeldRefineCaches
{
public:
	explicit HeldRefineCaches(const AnatomicalStructure& structure);
	/// Notes the collection's own store and those of its structures.
	explicit HeldRefineCaches(const AnatomicalStructureCollection& collection);

	/// Takes out of `structure` the cache entries that it did not hold when noted. Each removal is
	/// announced: a receiver that deletes the structure ends it there.
	void removeArrived(AnatomicalStructure& structure) const;
	/// The same for the collection and each of its structures; a structure added since was noted
	/// with none.
	void removeArrived(AnatomicalStructureCollection& collection) const;

private:
	void note(const AnatomicalStructure& structure);
	bool held(const AnatomicalStructure& structure, const std::string& key) const;

	std::set<std::pair<const AnatomicalStructure*, std::string>> m_held;
};
}
}
