/*
 * Reads one alternative of a style selector from text, prints it back and decides whether an
 * element matches it. Parsing runs one regular expression over the whole text and copies its
 * groups into optional fields; a field left unset puts no condition on the element. Matching
 * requires every set field to agree, and hands attribute tests to a comparison that tries text,
 * boolean, integer and floating-point readings in turn. Selector joins the printed forms and
 * compares selectors by them, so printing has to stay consistent with parsing.
 */
#include "anatomy/display/SelectorElem.h"

#include "anatomy/display/LeadingNumber.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/PropertiesText.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <locale>
#include <string_view>

namespace Kestrion::AnatomyPlugin
{
namespace
{
// Compiled once and only read afterwards. The classic locale keeps \w to ASCII letters, digits
// and "_", whatever locale the process runs in.
const boost::regex& selectorPattern()
{
	static const boost::regex pattern = [] {
		const std::string type = R"((\*|[\w]+))";
		const std::string name = R"(([.\w]+))";
		const std::string key = R"(([\w]+))";
		// Inside the class, " -." is a range from space to full stop in ASCII, so a value may hold
		// commas, quotes and parentheses, but no "/", ":" or "]". Selector relies on "]" staying
		// out when it looks for the commas between alternatives.
		const std::string value = R"(([ -.\w]*))";
		const std::string pseudo = R"(((?::!?[-\w]+)+)?)";
		// The parts come in a fixed order and `parse` reads them by group number: 1 type, 2
		// identifier, 3 element name, 4 and 5 structure attribute, 6 and 7 object attribute, 8 the
		// whole run of pseudo-classes. Another capturing group would shift these numbers.
		const std::string text = "^" + type + "(?:#" + name + ")?(?:/" + name + ")?(?:\\[" + key + "=\"" + value
			+ "\"\\])?(?:\\[\\[" + key + "=\"" + value + "\"\\]\\])?" + pseudo + "$";
		boost::regex compiled;
		// Must come before `assign`, since changing the locale discards an expression already
		// compiled.
		compiled.imbue(std::locale::classic());
		compiled.assign(text, boost::regex::perl);
		return compiled;
	}();
	return pattern;
}

// True for the same name or one below it: "a.b" accepts "a.b" and "a.b.c" but not "a.bc".
bool matchesDotted(const std::string& expected, const std::string& actual)
{
	if (actual.size() == expected.size())
		return actual == expected;
	return actual.size() > expected.size() && actual[expected.size()] == '.'
		&& actual.compare(0, expected.size(), expected) == 0;
}

// `lowered` must already be lower case; only ASCII letters of `text` are folded, whatever the
// locale.
bool equalsLowered(std::string_view text, std::string_view lowered)
{
	if (text.size() != lowered.size())
		return false;
	for (std::size_t i = 0; i < text.size(); ++i)
	{
		const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
		if (c != lowered[i])
			return false;
	}
	return true;
}

// No value means the text is not a boolean, which differs from false: "yes" must not equal
// "false".
std::optional<bool> readStyleBool(std::string_view text)
{
	const std::string_view word = PropertiesText::trimBlanks(text);
	if (word == "1" || equalsLowered(word, "true"))
		return true;
	if (word == "0" || equalsLowered(word, "false"))
		return false;
	return std::nullopt;
}

// Strict: the whole trimmed text must be digits with an optional "-". "+5", "5.0", a lone "-" and
// numbers beyond 32 bits give no value.
std::optional<std::int32_t> readStyleInt(std::string_view text)
{
	text = PropertiesText::trimBlanks(text);
	const std::size_t digitsStart = !text.empty() && text.front() == '-' ? 1 : 0;
	if (text.size() == digitsStart)
		return std::nullopt;
	for (std::size_t i = digitsStart; i < text.size(); ++i)
		if (text[i] < '0' || text[i] > '9')
			return std::nullopt;
	std::int32_t value = 0;
	const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
	if (result.ec != std::errc() || result.ptr != text.data() + text.size())
		return std::nullopt;
	return value;
}

std::optional<double> readStyleDouble(std::string_view text)
{
	const auto number = readLeadingNumber(PropertiesText::trimBlanks(text));
	if (!number)
		return std::nullopt;
	return number->value;
}

void appendAttributeTest(std::string& out, const SelectorElem::AttributeTest& test, const char* open, const char* close)
{
	// An empty value is printed too: dropping it would turn the test into no test at all.
	if (test.first.empty())
		return;
	out += open;
	out += test.first;
	out += "=\"";
	out += test.second;
	out += '"';
	out += close;
}
}

// Takes the parts unchecked, unlike `parse`. In the initialisers the names mean the parameters,
// which hide the members.
SelectorElem::SelectorElem(std::optional<ContentType> contentType, std::optional<std::string> identifier,
	std::optional<std::string> elementName, std::optional<AttributeTest> structureAttribute,
	std::optional<AttributeTest> objectAttribute, std::set<std::string> pseudoClasses)
	: contentType(std::move(contentType))
	, identifier(std::move(identifier))
	, elementName(std::move(elementName))
	, structureAttribute(std::move(structureAttribute))
	, objectAttribute(std::move(objectAttribute))
	, pseudoClasses(std::move(pseudoClasses))
{
}

SelectorElem SelectorElem::wildcardSelector()
{
	return SelectorElem();
}

SelectorElem SelectorElem::contentTypeSelector(ContentType type)
{
	return SelectorElem(type);
}

SelectorElem SelectorElem::attributesStructureSelector(AttributeTest test)
{
	return SelectorElem(std::nullopt, std::nullopt, std::nullopt, std::move(test));
}

SelectorElem SelectorElem::attributesObjectSelector(AttributeTest test)
{
	return SelectorElem(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::move(test));
}

SelectorElem SelectorElem::pseudoClassesSelector(std::set<std::string> pseudoClasses)
{
	return SelectorElem(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::move(pseudoClasses));
}

std::optional<SelectorElem> SelectorElem::parse(const std::string& text)
{
	boost::smatch groups;
	bool matched = false;
	try
	{
		matched = boost::regex_match(text, groups, selectorPattern());
	}
	catch (const std::exception&)
	{
		// The engine gives up on pathological input by throwing; that is just a text we cannot read.
		matched = false;
	}
	if (!matched)
	{
		Log::log(Log::Detail, "", "Selector \"" + text + "\" could not be parsed.");
		return std::nullopt;
	}

	SelectorElem elem;
	if (groups[1].str() != "*")
	{
		// The pattern lets any word through as a type; an unknown one is turned down here.
		elem.contentType = contentTypeFromString(groups[1].str());
		if (!elem.contentType)
			return std::nullopt;
	}
	if (groups[2].matched)
		elem.identifier = groups[2].str();
	if (groups[3].matched)
		elem.elementName = groups[3].str();
	if (groups[4].matched)
		elem.structureAttribute = AttributeTest(groups[4].str(), groups[5].str());
	if (groups[6].matched)
		elem.objectAttribute = AttributeTest(groups[6].str(), groups[7].str());
	if (groups[8].matched)
	{
		const std::string list = groups[8].str();
		std::size_t start = 0;
		while (start <= list.size())
		{
			// For ":!selected:any-selected" the first colon is at 0 and adds nothing, the next at
			// 10 ends "!selected", and then the end of the list at 23 closes "any-selected".
			const std::size_t colon = std::min(list.find(':', start), list.size());
			if (colon > start)
				elem.pseudoClasses.insert(list.substr(start, colon - start));
			start = colon + 1;
		}
	}
	return elem;
}

std::string SelectorElem::str() const
{
	std::string out;
	if (contentType)
		out += contentTypeName(*contentType);
	else
		out += '*';
	if (identifier && !identifier->empty())
		out += '#' + *identifier;
	if (elementName && !elementName->empty())
		out += '/' + *elementName;
	if (structureAttribute)
		appendAttributeTest(out, *structureAttribute, "[", "]");
	if (objectAttribute)
		appendAttributeTest(out, *objectAttribute, "[[", "]]");
	// The set is sorted, so ":b:a" and ":a:b" print alike and count as the same selector.
	for (const std::string& pseudo : pseudoClasses)
		if (!pseudo.empty())
			out += ':' + pseudo;
	return out;
}

bool SelectorElem::match(const std::string& structureIdentifier, const Properties& structureAttributes,
	std::optional<ContentType> type, const std::string& name, const Properties& objectAttributes,
	const std::set<std::string>& elementPseudoClasses) const
{
	if (identifier && !matchesDotted(*identifier, structureIdentifier))
		return false;
	// An element without a content type is matched only when the selector names none.
	if (contentType && (!type || *type != *contentType))
		return false;
	if (elementName && !matchesDotted(*elementName, name))
		return false;
	if (structureAttribute && !matchAttributeValue(structureAttributes, structureAttribute->first, structureAttribute->second))
		return false;
	if (objectAttribute && !matchAttributeValue(objectAttributes, objectAttribute->first, objectAttribute->second))
		return false;
	for (const std::string& pseudo : pseudoClasses)
	{
		if (elementPseudoClasses.count(pseudo))
			continue;
		// A name with "!" holds when the element lacks the rest of it: "!selected" passes unless
		// "selected" is present.
		if (!pseudo.empty() && pseudo.front() == '!' && !elementPseudoClasses.count(pseudo.substr(1)))
			continue;
		return false;
	}
	return true;
}

bool matchAttributeValue(const Properties& attributes, const std::string& key, const std::string& expected)
{
	// A missing attribute fails even when the expected value is empty.
	if (!attributes.hasParam(key))
		return false;
	const std::string stored = attributes.paramText(key).value_or(std::string());
	// Any one of the comparisons agreeing is a match, so the cheapest goes first.
	if (stored == expected)
		return true;

	// Both sides must read as booleans, so "1" agrees with " True ".
	const auto storedBool = readStyleBool(stored);
	const auto expectedBool = readStyleBool(expected);
	if (storedBool && expectedBool && *storedBool == *expectedBool)
		return true;
	// Lets "007" agree with "7".
	const auto storedInt = readStyleInt(stored);
	const auto expectedInt = readStyleInt(expected);
	if (storedInt && expectedInt && *storedInt == *expectedInt)
		return true;
	// The loosest reading, as text behind the number is ignored: "1.50" agrees with "1.5", "5 mm"
	// with "5" and "0x10" with "16". The values must be exactly equal; there is no tolerance.
	const auto storedDouble = readStyleDouble(stored);
	const auto expectedDouble = readStyleDouble(expected);
	return storedDouble && expectedDouble && *storedDouble == *expectedDouble;
}
}
