// Gathering the enabled rules and resolving the effective style of one drawn element.
#include "anatomy/display/ASCDisplayOptions.h"

#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/StoreVisitor.h"

namespace Kestrion
{
using AnatomyPlugin::ContentType;
using AnatomyPlugin::StyleSheet;

namespace
{
// The element's own attributes; null for a missing element or a kind without store.
const Properties* objectAttributes(const AnatomicalStructure& structure, ContentType type, const std::string& key)
{
	// Looks up the store that belongs to the content type and finds the element in it by key. The
	// result is a pointer to the entry's attributes, not a copy, so it must not be kept across a
	// change to the structure.
	return AnatomyPlugin::visitStore(structure, type,
		[&key](const auto& store) -> const Properties* {
			const auto it = store.entries.find(key);
			return it == store.entries.end() ? nullptr : &it->second.attributes();
		},
		[]() -> const Properties* { return nullptr; });
}
}

// Hands out pointers to the rules of the enabled sheets, gathered anew on each call; use them
// before the sheets are edited.
std::vector<const StyleSheet::StyleRule*> ASCDisplayOptions::allStyles() const
{
	return StyleSheet::enabledRules(m_styleSheets);
}

Properties ASCDisplayOptions::combinedStyles(const AnatomicalStructure& structure, ContentType type,
	const std::string& elementName, const std::optional<std::set<std::string>>& pseudoClasses) const
{
	return combinedStylesOf(&structure, structure.identifier(), type, elementName, pseudoClasses);
}

Properties ASCDisplayOptions::combinedStyles(const AnatomicalStructureCollection& collection,
	const std::string& structureIdentifier, ContentType type, const std::string& elementName,
	const std::optional<std::set<std::string>>& pseudoClasses) const
{
	// The lookup may give null. The requested identifier is passed on separately, so rules can
	// still be matched against it when the collection has no such structure.
	return combinedStylesOf(collection.anatomicalStructureByIdentifier(structureIdentifier), structureIdentifier, type,
		elementName, pseudoClasses);
}

Properties ASCDisplayOptions::combinedStylesOf(const AnatomicalStructure* structure,
	const std::string& structureIdentifier, ContentType type, const std::string& elementName,
	const std::optional<std::set<std::string>>& pseudoClasses) const
{
	// Empty values for whatever is absent, so the filter below always gets a full set of
	// arguments, even without a structure, an element or pseudo classes.
	static const Properties none;
	static const std::set<std::string> noPseudoClasses;
	const Properties* own = structure ? objectAttributes(*structure, type, elementName) : nullptr;
	const auto matching = StyleSheet::StyleRule::filter(allStyles(), structureIdentifier,
		structure ? structure->attributes() : none, type, elementName, own ? *own : none,
		pseudoClasses ? *pseudoClasses : noPseudoClasses);
	// The element's own attributes serve twice: the filter above matches rules against them, and
	// here they go in as overrides on the matching rules. Without an element the optional stays
	// empty.
	std::optional<std::reference_wrapper<const Properties>> overrides;
	if (own)
		overrides = std::cref(*own);
	return StyleSheet::StyleRule::combine(matching, overrides);
}
}
