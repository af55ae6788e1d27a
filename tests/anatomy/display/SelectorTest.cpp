/*
 * Checks selectors from text to match: texts are parsed, printed back and matched against three
 * fixed elements held in function-local statics. The main table drives that path row by row, and a
 * seeded generator repeats the parse and print steps on random texts. The remaining tests pin what
 * a table of short texts can't show: what gets logged, how oversized input ends, what moved-from
 * selectors hold, and how single attribute values compare. Log expectations rely on a capture
 * object that is alive while the parse runs.
 */
#include "anatomy/display/Selector.h"
#include "anatomy/display/StylePseudoClass.h"
#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"

#include <gtest/gtest.h>

#include <random>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

namespace
{
// Bundles the six arguments of Selector::match, so one selector can be tried on several elements
// without repeating them in the right order.
struct Element
{
	std::string identifier;
	Properties structureAttributes;
	// Empty for an element without kind; the table expects "*" to match such an element but
	// "Meshes" not to.
	std::optional<ContentType> type;
	std::string name;
	Properties objectAttributes;
	std::set<std::string> pseudoClasses;

	bool matchedBy(const Selector& selector) const
	{
		return selector.match(identifier, structureAttributes, type, name, objectAttributes, pseudoClasses);
	}
};

Properties attributes(std::initializer_list<std::pair<const char*, const char*>> values)
{
	Properties p;
	for (const auto& [key, value] : values)
		p.setParamText(key, value);
	return p;
}

// A focused mesh, an unfocused keypoint of a sibling structure, and an element without kind.
const Element& mesh()
{
	// The values feed particular table rows: "a.b" is matched by both "*#a" and "*#a.b", "TRUE" by
	// "1", and "2" by "2.0". The comma and space in the note show that quoted text is not split
	// into alternatives.
	static const Element e{"a.b", attributes({{"side", "left"}, {"flag", "TRUE"}, {"n", "2"}}), ContentType::Meshes,
		"m.x", attributes({{"hidden", "true"}, {"note", "a, b"}}), {"focus"}};
	return e;
}
const Element& keypoint()
{
	// "a.bc" starts with the characters "a.b" but is no child of it, so "*#a.b" must miss it while
	// "*#a" matches. The empty "side" is present, which differs from having no such attribute.
	static const Element e{"a.bc", attributes({{"side", ""}}), ContentType::Keypoints, "p", Properties(),
		{"selected", "!x"}};
	return e;
}
const Element& untyped()
{
	static const Element e{"z", Properties(), std::nullopt, "", Properties(), {}};
	return e;
}

struct SelectorCase
{
	const char* text;
	// An empty string is not the same as none: the empty text parses, prints as "" and matches no
	// element, while "Meshes," fails to parse.
	std::optional<const char*> printed;  // none: the parse fails
	// On a failing row, null means that nothing may be logged: "meshes" fails silently, whereas
	// "Meshes#" must be named in a message. Rows that parse don't consult it.
	const char* loggedPiece;              // the alternative a failure names in its message, if any
	bool matchesMesh;
	bool matchesKeypoint;
	bool matchesUntyped;
};

// One bad alternative fails the whole text, and for "Meshes,Keypoints#" only the bad piece,
// "Keypoints#", is logged. Printed text is normalized: spaces around alternatives go, repeated
// pseudo classes collapse, and the rest come out sorted, so ":focus:!selected" prints as
// ":!selected:focus" because '!' sorts before letters.
const SelectorCase selectorCases[] = {
	{"", "", nullptr, false, false, false},
	{"*", "*", nullptr, true, true, true},
	{"Meshes", "Meshes", nullptr, true, false, false},
	{"Final", "Final", nullptr, false, false, false},
	{"meshes", std::nullopt, nullptr, false, false, false},
	{"Mesh", std::nullopt, nullptr, false, false, false},
	{"Meshes#", std::nullopt, "Meshes#", false, false, false},
	{"Meshes:", std::nullopt, "Meshes:", false, false, false},
	{"Meshes ", "Meshes", nullptr, true, false, false},
	{"*#a b", std::nullopt, "*#a b", false, false, false},
	{"*#a.b", "*#a.b", nullptr, true, false, false},
	{"*#a", "*#a", nullptr, true, true, false},
	{"*/m", "*/m", nullptr, true, false, false},
	{"*/m.x.y", "*/m.x.y", nullptr, false, false, false},
	{"Meshes:focus:!selected", "Meshes:!selected:focus", nullptr, true, false, false},
	{"*:focus:focus", "*:focus", nullptr, true, false, false},
	{"*:!x", "*:!x", nullptr, true, true, true},
	{"*:!selected:any-selected", "*:!selected:any-selected", nullptr, false, false, false},
	{R"(Keypoints[side=""])", R"(Keypoints[side=""])", nullptr, false, true, false},
	{R"(*[side=""])", R"(*[side=""])", nullptr, false, true, false},
	{R"(*[flag="1"])", R"(*[flag="1"])", nullptr, true, false, false},
	{R"(*[n="2.0"])", R"(*[n="2.0"])", nullptr, true, false, false},
	{R"(*[n="2x"])", R"(*[n="2x"])", nullptr, true, false, false},
	{R"(*[side="yes"])", R"(*[side="yes"])", nullptr, false, false, false},
	{R"(*[[note="a, b"]])", R"(*[[note="a, b"]])", nullptr, true, false, false},
	{R"(*[[note="a, b"]],Keypoints)", R"(*[[note="a, b"]],Keypoints)", nullptr, true, true, false},
	{R"(*[[hidden="true"]]:focus)", R"(*[[hidden="true"]]:focus)", nullptr, true, false, false},
	{R"(Meshes#a.b/m.x[side="left"][[hidden="true"]]:focus)", R"(Meshes#a.b/m.x[side="left"][[hidden="true"]]:focus)",
		nullptr, true, false, false},
	{R"(*[[hidden="true"]][side="left"])", std::nullopt, R"(*[[hidden="true"]][side="left"])", false, false, false},
	{R"(*[side="left")", std::nullopt, R"(*[side="left")", false, false, false},
	{R"(*[[x="a]b"]])", std::nullopt, R"(*[[x="a]b"]])", false, false, false},
	{"Meshes,Keypoints", "Meshes,Keypoints", nullptr, true, true, false},
	{" Meshes , Keypoints ", "Meshes,Keypoints", nullptr, true, true, false},
	{"Meshes,,Keypoints", std::nullopt, nullptr, false, false, false},
	{"Meshes,", std::nullopt, nullptr, false, false, false},
	{"Meshes,Keypoints#", std::nullopt, "Keypoints#", false, false, false},
	{"Meshes,meshes", std::nullopt, nullptr, false, false, false},
};
}

TEST(Selector, TableOfTextsParsesPrintsAndMatches)
{
	for (const SelectorCase& c : selectorCases)
	{
		SCOPED_TRACE(c.text);
		// Created anew for each row, so a message logged by one row can't be counted against the
		// next.
		Log::ScopedCapture capture;
		const std::optional<Selector> selector = Selector::parse(c.text);
		// Must be fatal: the code below dereferences both optionals on the strength of this one
		// comparison.
		ASSERT_EQ(selector.has_value(), c.printed.has_value());
		if (!selector)
		{
			if (c.loggedPiece)
				EXPECT_EQ(capture.texts(),
					std::vector<std::string>{std::string("Selector \"") + c.loggedPiece + "\" could not be parsed."});
			else
				EXPECT_TRUE(capture.texts().empty());
			// A failed parse leaves no selector to print or match, so the three match columns of
			// such a row are not read.
			continue;
		}
		EXPECT_EQ(selector->str(), *c.printed);
		EXPECT_EQ(mesh().matchedBy(*selector), c.matchesMesh);
		EXPECT_EQ(keypoint().matchedBy(*selector), c.matchesKeypoint);
		EXPECT_EQ(untyped().matchedBy(*selector), c.matchesUntyped);
		// The printed form is a fixed point and selects the same elements.
		const std::optional<Selector> again = Selector::parse(selector->str());
		ASSERT_TRUE(again.has_value());
		EXPECT_EQ(again->str(), selector->str());
		EXPECT_EQ(mesh().matchedBy(*again), c.matchesMesh);
		EXPECT_EQ(keypoint().matchedBy(*again), c.matchesKeypoint);
	}
}

TEST(Selector, GrammarFailureLogsAtDetailLevelWithoutCategory)
{
	Log::ScopedCapture capture;
	EXPECT_FALSE(SelectorElem::parse("Meshes#").has_value());
	const auto records = capture.records();
	// Fatal, because the next lines index the first record.
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].level, Log::Detail);
	EXPECT_EQ(records[0].category, "");
}

TEST(Selector, EmptyAttributeValueSurvivesPrintAndParse)
{
	// Dropping the empty value on print would turn the loaded rule into one matching everything.
	const std::optional<Selector> selector = Selector::parse(R"(Keypoints[side=""])");
	ASSERT_TRUE(selector);
	const SelectorElem& elem = selector->alternatives().at(0);
	// An empty value must still count as an attribute: the optional is set and its second part is
	// "". A check of the value alone could not tell that from a missing condition.
	ASSERT_TRUE(elem.structureAttribute);
	EXPECT_EQ(elem.structureAttribute->second, "");
	const std::optional<Selector> loaded = Selector::parse(selector->str());
	ASSERT_TRUE(loaded);
	// A copy, since keypoint() returns a shared static that other tests match against.
	Element withoutSide = keypoint();
	withoutSide.structureAttributes = Properties();
	EXPECT_FALSE(withoutSide.matchedBy(*loaded));
	EXPECT_TRUE(keypoint().matchedBy(*loaded));
}

TEST(Selector, PathologicalInputFailsWithoutThrowing)
{
	std::string manyPseudo;
	for (int i = 0; i < 200000; ++i)
		manyPseudo += ":a-";
	// In order: a name marker with nothing after it, a trailing colon, a long run of valid pseudo
	// classes, an attribute left unclosed, and nothing but empty alternatives.
	const std::string texts[] = {std::string(500000, 'a') + "#", "*" + manyPseudo + ":", "*" + manyPseudo,
		"*[k=\"" + std::string(300000, ' ') + "\"", std::string(100000, ',')};
	for (const std::string& text : texts)
	{
		// Declared outside the macro, whose statement runs in a block of its own, so that the
		// result can still be checked afterwards.
		std::optional<Selector> selector;
		EXPECT_NO_THROW(selector = Selector::parse(text));
		// Recognizes the third text by address, which works only because the loop binds by
		// reference; with a copy the addresses would never be equal.
		if (&text == &texts[2])
			continue;  // valid, but deep enough that the engine gives up: either result, never a throw
		EXPECT_FALSE(selector.has_value());
	}
}

TEST(Selector, TextsUpToTheCapParse)
{
	std::string alternatives = "Meshes";
	// Grows the text by two bytes a step up to the cap itself: 6 bytes of "Meshes" plus 32765
	// times ",*" make 65536, hence 32766 alternatives. One more ",*" gives the 65538 bytes named
	// in the message below.
	while (alternatives.size() + 2 <= Selector::maxTextLength)
		alternatives += ",*";
	const std::optional<Selector> longest = Selector::parse(alternatives);
	ASSERT_TRUE(longest);
	EXPECT_EQ(longest->alternatives().size(), (Selector::maxTextLength - 6) / 2 + 1);
	// Starts after the accepted parse, so the exact comparison below covers the rejected text
	// alone.
	Log::ScopedCapture capture;
	EXPECT_FALSE(Selector::parse(alternatives + ",*"));
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Selector of 65538 bytes could not be parsed: selectors have at most 65536."});
	EXPECT_EQ(capture.records().front().category, "") << "the parser logs without a category";
}

TEST(Selector, PrintParsePrintIsAFixedPointForGeneratedTexts)
{
	// The fixed seed makes repeated runs of one build generate the same texts, so a failing round
	// can be reproduced.
	std::mt19937 random(7);
	// Both length bounds are inclusive. A minimum of 0 can give an empty string, which the calls
	// below allow for attribute values but not for names or keys.
	const auto pick = [&random](const std::string& chars, int minLength, int maxLength) {
		std::uniform_int_distribution<int> length(minLength, maxLength);
		std::uniform_int_distribution<std::size_t> index(0, chars.size() - 1);
		std::string out;
		for (int n = length(random); n > 0; --n)
			out += chars[index(random)];
		return out;
	};
	const auto chance = [&random] { return std::uniform_int_distribution<int>(0, 1)(random) == 1; };
	const std::string word = "abcXYZ019_";
	const std::string dotted = word + ".";
	// Quotes, commas and parentheses are included because the parser must take them inside a
	// value. A closing bracket is left out: the table has a row, with "a]b" as the value, where it
	// makes the parse fail.
	const std::string value = word + " !\"#$%&'()*+,-.";
	const std::string types[] = {"*", "Meshes", "Keypoints", "Graphs", "Final"};

	for (int round = 0; round < 3000; ++round)
	{
		std::string text;
		const int alternatives = std::uniform_int_distribution<int>(1, 3)(random);
		for (int a = 0; a < alternatives; ++a)
		{
			if (a > 0)
				text += chance() ? " , " : ",";
			text += types[std::uniform_int_distribution<int>(0, 4)(random)];
			// The optional parts follow the order the grammar asks for; the table shows that an
			// object attribute placed before a structure attribute does not parse.
			if (chance())
				text += "#" + pick(dotted, 1, 6);
			if (chance())
				text += "/" + pick(dotted, 1, 6);
			if (chance())
				text += "[" + pick(word, 1, 4) + "=\"" + pick(value, 0, 6) + "\"]";
			if (chance())
				text += "[[" + pick(word, 1, 4) + "=\"" + pick(value, 0, 6) + "\"]]";
			for (int p = std::uniform_int_distribution<int>(0, 3)(random); p > 0; --p)
				text += std::string(chance() ? ":!" : ":") + pick(word + "-", 1, 5);
		}
		SCOPED_TRACE(text);
		const std::optional<Selector> first = Selector::parse(text);
		ASSERT_TRUE(first.has_value());
		const std::optional<Selector> second = Selector::parse(first->str());
		ASSERT_TRUE(second.has_value());
		// Compares the two printed forms, not the generated text, because the first print may
		// already drop spaces and reorder or merge pseudo classes.
		EXPECT_EQ(second->str(), first->str());
		ASSERT_EQ(second->alternatives().size(), first->alternatives().size());
		for (std::size_t i = 0; i < first->alternatives().size(); ++i)
		{
			// Equal printed forms are not enough: a part that printing lost would be missing from
			// both. Comparing the fields reveals it, since the first parse would still hold it.
			const SelectorElem& x = first->alternatives()[i];
			const SelectorElem& y = second->alternatives()[i];
			EXPECT_EQ(x.contentType, y.contentType);
			EXPECT_EQ(x.identifier, y.identifier);
			EXPECT_EQ(x.elementName, y.elementName);
			EXPECT_EQ(x.structureAttribute, y.structureAttribute);
			EXPECT_EQ(x.objectAttribute, y.objectAttribute);
			EXPECT_EQ(x.pseudoClasses, y.pseudoClasses);
		}
	}
}

TEST(Selector, FactoriesAndCombinatorsPrintAsTheirTexts)
{
	EXPECT_EQ(SelectorElem::wildcardSelector().str(), "*");
	EXPECT_EQ(SelectorElem::contentTypeSelector(ContentType::Splines).str(), "Splines");
	EXPECT_EQ(SelectorElem::attributesStructureSelector({"k", "v"}).str(), R"(*[k="v"])");
	EXPECT_EQ(SelectorElem::attributesObjectSelector({"k", "v"}).str(), R"(*[[k="v"]])");
	EXPECT_EQ(SelectorElem::pseudoClassesSelector({"focus", "!selected"}).str(), "*:!selected:focus");

	const Selector both = SelectorElem::contentTypeSelector(ContentType::Meshes)
		|| SelectorElem::contentTypeSelector(ContentType::Keypoints);
	EXPECT_EQ(both.str(), "Meshes,Keypoints");
	EXPECT_EQ((both || SelectorElem::wildcardSelector()).str(), "Meshes,Keypoints,*");
	// Repeated after the line above to show that combining returns a new selector and leaves its
	// left operand as it was.
	EXPECT_EQ(both.str(), "Meshes,Keypoints");

	// Built differently, printed alike: the same selector.
	EXPECT_FALSE(both != "Meshes,Keypoints"_sel.value());
	// The order of alternatives counts for equality, even though both selectors name the same two
	// kinds.
	EXPECT_TRUE(both != "Keypoints,Meshes"_sel.value());
	EXPECT_FALSE("Meshes,Keypoints#"_sel.has_value());
}

TEST(Selector, MovedFromSelectorIsEmpty)
{
	Selector source = "Meshes,Keypoints"_sel.value();
	const Selector target(std::move(source));
	EXPECT_EQ(target.str(), "Meshes,Keypoints");
	// The emptied state is part of what is tested, for move construction here and for move
	// assignment below: a moved-from selector has no alternatives and prints as "".
	EXPECT_TRUE(source.alternatives().empty());  // NOLINT(bugprone-use-after-move)
	EXPECT_EQ(source.str(), "");
	Selector assigned;
	Selector other = "*"_sel.value();
	assigned = std::move(other);
	EXPECT_EQ(assigned.str(), "*");
	EXPECT_EQ(other.str(), "");  // NOLINT(bugprone-use-after-move)
}

TEST(Selector, ANegatedPseudoClassAlsoMatchesItsLiteralText)
{
	// Only an element that carries both "x" and the literal "!x" tells the literal match from the
	// negation: the negation fails there, the literal holds.
	const auto selector = Selector::parse("*:!x");
	ASSERT_TRUE(selector);
	const auto matches = [&](const std::set<std::string>& classes) {
		return selector->match("s", Properties(), std::nullopt, "", Properties(), classes);
	};
	EXPECT_TRUE(matches({"x", "!x"}));
	// Neither way to match is open here: the literal "!x" is absent, and the negation fails
	// because "x" is present. With no classes at all, the negation holds.
	EXPECT_FALSE(matches({"x"}));
	EXPECT_TRUE(matches({}));
}

TEST(Selector, PseudoClassConstantsParseAndMatch)
{
	const std::string all[] = {StylePseudoClass::Focus, StylePseudoClass::NotFocus, StylePseudoClass::Selected,
		StylePseudoClass::NotSelected, StylePseudoClass::AnySelected, StylePseudoClass::NotAnySelected,
		StylePseudoClass::Is2D, StylePseudoClass::NotIs2D, StylePseudoClass::Projective, StylePseudoClass::NotProjective};
	const std::string expected[] = {"focus", "!focus", "selected", "!selected", "any-selected", "!any-selected", "is2d",
		"!is2d", "projective", "!projective"};
	// The two arrays are paired by index, so a new constant has to go at the same position in both
	// and the count here has to grow with them.
	for (int i = 0; i < 10; ++i)
	{
		EXPECT_EQ(all[i], expected[i]);
		const auto selector = Selector::parse("*:" + all[i]);
		ASSERT_TRUE(selector) << all[i];
		// A negated class holds exactly where its positive twin is absent.
		const bool negated = all[i][0] == '!';
		const std::string positive = negated ? all[i].substr(1) : all[i];
		// For "!focus" the positive twin is "focus": the selector must fail on {"focus"} and hold
		// on the empty set. For "focus" itself both results are reversed.
		EXPECT_EQ(selector->match("s", Properties(), std::nullopt, "", Properties(), {positive}), !negated);
		EXPECT_EQ(selector->match("s", Properties(), std::nullopt, "", Properties(), {}), negated);
	}
}

TEST(Selector, AttributeValueComparisons)
{
	struct Case
	{
		const char* stored;
		const char* expected;
		bool equal;
	};
	// The pairs cover boolean, numeric and plain text comparison. A leading number is enough, so
	// "2" equals "2x"; " -0X1p3" is hexadecimal, -(1 * 2^3) = -8; "0x" without digits after it
	// counts as 0. Plain text is case sensitive, so "yes" differs from "YES", while "TRUE" still
	// equals "1".
	const Case cases[] = {
		{"TRUE", "1", true}, {" true\n", "True", true}, {"0", "false", true}, {"true", "0", false},
		{"2", "2.0", true}, {"2", "2x", true}, {"-3", " -3 ", true}, {"+3", "3", true}, {"3", "4", false},
		{"yes", "yes", true}, {"yes", "YES", false}, {"", "", true}, {"", "0", false}, {"1e2", "100", true},
		{"2147483648", "2147483648.0", true}, {"abc", "abd", false}, {"0x10", "16", true}, {"0x10", "0", false},
		{" -0X1p3", "-8", true}, {"0x", "0", true}, {"0xg", "0", true}, {"0x1p99999", "0", false},
	};
	for (const Case& c : cases)
	{
		Properties stored;
		stored.setParamText("k", c.stored);
		EXPECT_EQ(matchAttributeValue(stored, "k", c.expected), c.equal) << c.stored << " vs " << c.expected;
	}
	// A missing key does not equal the empty string, unlike the pair of empty strings in the
	// table, where the key is stored.
	EXPECT_FALSE(matchAttributeValue(Properties(), "k", ""));
}
