// Gathering the enabled rules and resolving the effective style of one drawn element.
#include "anatomy/display/ASCDisplayOptions.h"

#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"

namespace Kestrion
{
using AnatomyPlugin::ContentType;
using AnatomyPlugin::StyleSheet;

namespace
{
template <typename T>
const Properties* entryAttributes(const KeyValueStore<T>& store, const std::string& key)
{
	const auto it = store.entries.find(key);
	return it == store.entries.end() ? nullptr : &it->second.attributes();
}

// The element's own attributes; null for a missing element or a kind without store.
const Properties* objectAttributes(const AnatomicalStructure& structure, ContentType type, const std::string& key)
{
	switch (type)
	{
	case ContentType::Meshes: return entryAttributes(structure.meshes(), key);
	case ContentType::PointClouds: return entryAttributes(structure.pointclouds(), key);
	case ContentType::Keypoints: return entryAttributes(structure.keypoints(), key);
	case ContentType::Splines: return entryAttributes(structure.splines(), key);
	case ContentType::Images: return entryAttributes(structure.images(), key);
	case ContentType::Planes: return entryAttributes(structure.planes(), key);
	case ContentType::Graphs: return entryAttributes(structure.graphs(), key);
	case ContentType::Deformations: return entryAttributes(structure.deformations(), key);
	default: return nullptr;
	}
}
}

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
	return combinedStylesOf(collection.anatomicalStructureByIdentifier(structureIdentifier), structureIdentifier, type,
		elementName, pseudoClasses);
}

Properties ASCDisplayOptions::combinedStylesOf(const AnatomicalStructure* structure,
	const std::string& structureIdentifier, ContentType type, const std::string& elementName,
	const std::optional<std::set<std::string>>& pseudoClasses) const
{
	static const Properties none;
	static const std::set<std::string> noPseudoClasses;
	const Properties* own = structure ? objectAttributes(*structure, type, elementName) : nullptr;
	const auto matching = StyleSheet::StyleRule::filter(allStyles(), structureIdentifier,
		structure ? structure->attributes() : none, type, elementName, own ? *own : none,
		pseudoClasses ? *pseudoClasses : noPseudoClasses);
	std::optional<std::reference_wrapper<const Properties>> overrides;
	if (own)
		overrides = std::cref(*own);
	return StyleSheet::StyleRule::combine(matching, overrides);
}
}
