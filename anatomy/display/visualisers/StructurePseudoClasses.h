#pragma once

#include <set>
#include <string>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;

/// The style pseudo-classes of a structure in its collection's selection: "focus"/"!focus",
/// "selected"/"!selected", "any-selected"/"!any-selected", "is2d"/"!is2d", and "projective" in
/// projected views or "!projective" in ordinary ones. A structure that is not a member (the
/// collection's own content) counts as index −1.
std::set<std::string> structurePseudoClasses(const AnatomicalStructureCollection& collection, const AnatomicalStructure& structure,
	bool projective);
}
