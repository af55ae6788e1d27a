#pragma once

#include "anatomy/structures/ContentType.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

namespace Kestrion
{
class Properties;
}

namespace Kestrion::AnatomyPlugin
{
/// One alternative of a style selector: constraints on the drawn element's content kind, owning
/// structure, key, attributes and pseudo-classes. An absent part constrains nothing.
///
/// Text form, parts in this order, each at most once:
///   `Type` or `*`, `#identifier`, `/elementName`, `[key="value"]` (structure attribute),
///   `[[key="value"]]` (element attribute), `:pseudo` or `:!pseudo` repeated.
/// Identifiers and element names match themselves and their dotted descendants ("a.b" matches
/// "a.b" and "a.b.c", not "a.bc").
class SelectorElem
{
public:
	using AttributeTest = std::pair<std::string, std::string>;

	explicit SelectorElem(std::optional<ContentType> contentType = std::nullopt,
		std::optional<std::string> identifier = std::nullopt, std::optional<std::string> elementName = std::nullopt,
		std::optional<AttributeTest> structureAttribute = std::nullopt,
		std::optional<AttributeTest> objectAttribute = std::nullopt, std::set<std::string> pseudoClasses = {});

	/// Matches every element; prints "*".
	static SelectorElem wildcardSelector();
	static SelectorElem contentTypeSelector(ContentType type);
	/// Prints as `*[key="value"]`.
	static SelectorElem attributesStructureSelector(AttributeTest test);
	/// Prints as `*[[key="value"]]`.
	static SelectorElem attributesObjectSelector(AttributeTest test);
	static SelectorElem pseudoClassesSelector(std::set<std::string> pseudoClasses);

	/// The alternative a text describes; empty when the text is not one alternative of the
	/// grammar (logged at detail level) or names an unknown content type (not logged).
	static std::optional<SelectorElem> parse(const std::string& text);

	/// The text form; it parses back to an equal alternative when every part keeps to the grammar.
	std::string str() const;

	/// True when every present part holds for the element described by the arguments.
	bool match(const std::string& structureIdentifier, const Properties& structureAttributes,
		std::optional<ContentType> contentType, const std::string& elementName, const Properties& objectAttributes,
		const std::set<std::string>& pseudoClasses) const;

	std::optional<ContentType> contentType;
	std::optional<std::string> identifier;
	std::optional<std::string> elementName;
	std::optional<AttributeTest> structureAttribute;
	std::optional<AttributeTest> objectAttribute;
	/// Entries keep their "!" prefix; byte-wise order puts "!" entries first.
	std::set<std::string> pseudoClasses;
};

/// True when the attributes hold `key` and its text equals `expected` as booleans, as 32-bit
/// integers, as floating-point numbers (a number at the start of each text) or byte for byte,
/// the first comparison that can be made and agrees deciding.
bool matchAttributeValue(const Properties& attributes, const std::string& key, const std::string& expected);
}
