/*
 * Checks how a list of style rules merges into one flat set of properties, how an element's own
 * attributes may be laid over the result, and which rules a filter keeps for a given element. The
 * tests write rules as lists of name and value text; makeRules turns them into rule objects and
 * combine passes pointers to them in the same order, so a later list stands for a later rule.
 * Values are compared as text, which makes the number format part of what is checked. Tests that
 * expect a complaint open a log capture before they merge.
 */
#include "anatomy/display/StyleSheet.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

namespace
{
using Declarations = std::vector<std::pair<std::string, std::string>>;

// Gives the rules one shared selector, "*", so that the cases differ in nothing but their
// declarations and the order of the rules.
std::vector<StyleSheet::StyleRule> makeRules(const std::vector<Declarations>& rules)
{
	std::vector<StyleSheet::StyleRule> out;
	for (const Declarations& declarations : rules)
	{
		Properties p;
		for (const auto& [name, value] : declarations)
			p.setParamText(name, value);
		out.emplace_back("*"_sel.value(), p);
	}
	return out;
}

// Null attributes become an empty optional, which is how the merge is told that there is no
// element to look at. The result is returned by value and so outlives the rules built here.
Properties combine(const std::vector<Declarations>& rules, const Properties* objectAttributes = nullptr)
{
	const std::vector<StyleSheet::StyleRule> owned = makeRules(rules);
	// The pointers lead into `owned`, so that vector is filled first and stays unchanged until the
	// merge is done.
	std::vector<const StyleSheet::StyleRule*> pointers;
	for (const auto& rule : owned)
		pointers.push_back(&rule);
	std::optional<std::reference_wrapper<const Properties>> attributes;
	if (objectAttributes)
		attributes = std::cref(*objectAttributes);
	return StyleSheet::StyleRule::combine(pointers, attributes);
}

// Compared by its text, since the expected value is a std::string. It also replaces a missing
// parameter in value_or, so a name that is wrongly missing fails with this word in the message.
const char* const absent = "<absent>";

struct CombineCase
{
	const char* what;
	std::vector<Declarations> rules;
	Declarations expected;  // value `absent`: the name must not be in the result
};

// Colours given as hex or by name come out with six decimals, while colours written as numbers
// keep their own text, as in "1 0 0 1.0".
const std::string red = "1.000000 0.000000 0.000000 1.000000";
const std::string blue = "0.000000 0.000000 1.000000 1.000000";

// A value ending in a percent sign multiplies what earlier rules set by 1 + p/100: 2 with "50%"
// gives 3, and with "-150%" gives -1. Alpha starts from 1 when no rule set it, so two times "-50%"
// gives 0.25, which then lands in the fourth number of the colours and removes the alpha names. A
// colour without a fourth number gains one, and a colour that was not set counts as white. The hex
// pair 80 is 128, and 128/255 gives 0.501961.
const CombineCase combineCases[] = {
	{"percentage scales what came before", {{{"line_width", "2"}}, {{"line_width", "50%"}}}, {{"line_width", "3"}}},
	{"two relative alphas fold into every colour", {{{"alpha", "-50%"}}, {{"alpha", "-50%"}}},
		{{"color", "1 1 1 0.25"}, {"color_wireframe", "1 1 1 0.25"}, {"color_circle_visualization", "1 1 1 0.25"},
			{"alpha", absent}, {"alpha_surface", absent}}},
	{"relative alpha without earlier alpha", {{{"alpha", "-75%"}}}, {{"color_outline", "1 1 1 0.25"}}},
	{"minus hundred percent", {{{"line_width", "2"}}, {{"line_width", "-100%"}}}, {{"line_width", "0"}}},
	{"below minus hundred is not clamped", {{{"line_width", "2"}}, {{"line_width", "-150%"}}},
		{{"line_width", "-1"}}},
	{"relative non-alpha without earlier value", {{{"line_width", "50%"}}}, {{"line_width", absent}}},
	{"two characters are absolute", {{{"line_width", "2"}}, {{"line_width", "5%"}}}, {{"line_width", "5%"}}},
	{"escaped percent is absolute", {{{"line_width", "50\\%"}}}, {{"line_width", "50\\%"}}},
	{"junk before the sign is ignored", {{{"line_width", "2"}}, {{"line_width", "50 px%"}}}, {{"line_width", "3"}}},
	{"absolute values are trimmed", {{{"line_width", " 4\t"}}}, {{"line_width", "4"}}},
	{"hex with alpha", {{{"color", "#FF000080"}}},
		{{"color", "1.000000 0.000000 0.000000 0.501961"}, {"color_point", "1.000000 0.000000 0.000000 0.501961"}}},
	{"hex lower case", {{{"color", "#ff0000"}}}, {{"color", red}}},
	{"short hex stays", {{{"color", "#FF00"}}}, {{"color", "#FF00"}}},
	{"bad hex digit stays", {{{"color", "#GG0000"}}}, {{"color", "#GG0000"}}},
	{"colour name", {{{"color", "red"}}}, {{"color", red}, {"color_line", red}}},
	{"colour names are case-sensitive", {{{"color", "Red"}}}, {{"color", "Red"}}},
	{"trimmed colour name", {{{"color", " red "}}}, {{"color", red}}},
	{"three numbers gain alpha", {{{"color", "1 0 0"}}}, {{"color", "1 0 0 1.0"}}},
	{"four numbers stay", {{{"color", "1 0 0 0.5"}}}, {{"color", "1 0 0 0.5"}}},
	{"suffixed name after general name in one rule", {{{"color", "red"}, {"color_outline", "blue"}}},
		{{"color", red}, {"color_outline", blue}}},
	{"later general name beats earlier suffixed name", {{{"color_outline", "blue"}}, {{"color", "red"}}},
		{{"color_outline", red}}},
	{"colour map is not a colour", {{{"colormap", "red"}}, {{"colormap_2", "1 0 0"}}},
		{{"colormap", "red"}, {"colormap_2", "1 0 0"}}},
	{"alpha folds into its own variant only", {{{"alpha_outline", "0.5"}}},
		{{"color_outline", "1 1 1 0.5"}, {"color", absent}, {"alpha_outline", absent}}},
	{"alpha folds into a normalised colour", {{{"color", "1 0 0"}, {"alpha", "0.5"}}}, {{"color", "1 0 0 0.5"}}},
	{"unreadable alpha counts as one", {{{"color", "1 0 0 0.5"}, {"alpha", "opaque"}}}, {{"color", "1 0 0 0.5"}}},
	{"visibility fans out", {{{"visibility", "false"}}}, {{"visibility_wireframe", "false"}, {"visibility", "false"}}},
	{"no rules give nothing", {}, {{"color", absent}}},
};
}

TEST(StyleCombine, TableOfPercentagesColoursAndAlphaFolding)
{
	for (const CombineCase& c : combineCases)
	{
		SCOPED_TRACE(c.what);
		const Properties result = combine(c.rules);
		for (const auto& [name, value] : c.expected)
		{
			// A separate branch, because a name that is present with a wrong value must fail here
			// too, whatever that value is.
			if (value == absent)
				EXPECT_FALSE(result.hasParam(name)) << name;
			else
				EXPECT_EQ(result.paramText(name).value_or(absent), value) << name;
		}
	}
	// The table can only ask about names it lists, so the claim that an empty rule list yields no
	// parameter at all needs this count.
	EXPECT_EQ(combine({}).numParams(), 0u);
}

TEST(StyleCombine, UnreadablePercentageIsLoggedOncePerMergeAndSetsNothing)
{
	Log::ScopedCapture capture;
	// The second and third rule are both unreadable. The width stays at the 2 of the first rule,
	// and one record is expected for the whole merge, naming the first bad text.
	const Properties result = combine({{{"line_width", "2"}}, {{"line_width", "abc%"}}, {{"line_width", "%%%"}}});
	EXPECT_EQ(result.paramText("line_width"), "2");
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].level, Log::Error);
	EXPECT_EQ(records[0].category, "");
	EXPECT_EQ(records[0].text, "Could not parse as percentage abc%");
}

// A sheet from a file may hold a percentage that is no finite number: it must not scale a width
// or an alpha into "nan" or "inf".
TEST(StyleCombine, APercentageThatIsNoFiniteNumberIsUnreadable)
{
	// C-style number parsers accept these words, in either case, as a number. A check that asks
	// merely whether parsing worked would therefore let them through.
	for (const char* value : {"nan%", "-nan%", "inf%", "-infinity%", "NAN %"})
	{
		SCOPED_TRACE(value);
		Log::ScopedCapture capture;
		// The bad text goes to a plain value and to an alpha. If the alpha were taken over,
		// folding it would rewrite the fourth number of the colour.
		const Properties result = combine({{{"line_width", "2"}, {"color", "1 0 0 1"}}, {{"line_width", value}, {"alpha", value}}});
		EXPECT_EQ(result.paramText("line_width"), "2");
		EXPECT_EQ(result.paramText("color"), "1 0 0 1");
		// Two declarations carry the bad text, but the whole list of errors is compared, so a
		// second record would fail here.
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{std::string("Could not parse as percentage ") + value});
	}
}

// A finite percentage may still scale a value past the largest number: that value stays, as for
// an unreadable one, and the first such value of the merge is reported.
TEST(StyleCombine, APercentageThatScalesPastTheLargestNumberLeavesTheValue)
{
	// In the first two cases the factor is about 1e306 in size, and 200 times that is 2e308,
	// beyond the largest double of about 1.8e308. The width must then keep the text "200".
	const struct
	{
		std::vector<Declarations> rules;
		Declarations expected;
		std::string reported;
	} cases[] = {
		{{{{"line_width", "200"}}, {{"line_width", "1e308%"}}}, {{"line_width", "200"}}, "1e308%"},
		{{{{"line_width", "200"}}, {{"line_width", "-1e308%"}}}, {{"line_width", "200"}}, "-1e308%"},
		// The first scales the alpha to 1e306; the second would take it, and the colour, to inf.
		{{{{"color", "1 0 0 1"}, {"alpha", "1e308%"}}, {{"alpha", "1e308%"}}, {{"alpha", "1e308%"}}},
			{{"color", "1 0 0 1e+306"}}, "1e308%"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.reported);
		Log::ScopedCapture capture;
		const Properties result = combine(c.rules);
		for (const auto& [name, value] : c.expected)
			EXPECT_EQ(result.paramText(name).value_or(absent), value) << name;
		// The third case fails in two rules with the same text, and this list still expects a
		// single record.
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Could not apply percentage " + c.reported +
																	  ": it scales a value past the largest number"});
	}
}

TEST(StyleCombine, ElementAttributesOverrideOnlyWhenAllowed)
{
	Properties element;
	// Three numbers, so this colour also has to gain its fourth, just as a colour from a rule
	// does. The next attribute is spelled outlineWidth on the element and outline_width in the
	// result.
	element.setParamText("color", "0 1 0");
	element.setParamText("outlineWidth", "2.5");
	const Declarations sheet = {{"color", "red"}, {"visibility_outline", "false"}};

	// The permission is itself a declaration, here in a rule after the sheet's own, so it takes
	// part in the merge like other values.
	const Properties allowed = combine({sheet, {{"allow_object_attributes_override", "true"}}}, &element);
	EXPECT_EQ(allowed.paramText("color_surface"), "0 1 0 1.0");
	EXPECT_EQ(allowed.paramText("outline_width"), "2.5");
	// The element says nothing about visibility. Its readable outlineWidth brings "true" along,
	// and that beats the "false" of the sheet.
	EXPECT_EQ(allowed.paramText("visibility_outline"), "true");

	// "maybe" is no boolean and has to act like "false": the sheet's red stays and the outline
	// width is not taken over.
	for (const char* flag : {"false", "maybe"})
	{
		const Properties refused = combine({sheet, {{"allow_object_attributes_override", flag}}}, &element);
		EXPECT_EQ(refused.paramText("color_surface"), red) << flag;
		EXPECT_FALSE(refused.hasParam("outline_width")) << flag;
	}
	// Allowed, but no attributes given: nothing to lay over.
	EXPECT_EQ(combine({sheet, {{"allow_object_attributes_override", "true"}}}).paramText("color_surface"), red);

	Properties translucent;
	translucent.setParamText("alpha", "0.5");
	// "1" counts as permission too. The element's alpha folds into the sheet's red, and folding
	// writes the numbers anew, which turns "1.000000 0.000000 0.000000 1.000000" into "1 0 0 0.5".
	const Properties folded = combine({sheet, {{"allow_object_attributes_override", "1"}}}, &translucent);
	EXPECT_EQ(folded.paramText("color_point"), "1 0 0 0.5");
}

TEST(StyleCombine, FilterKeepsMatchingRulesInOrder)
{
	const StyleSheet::StyleRule meshes("Meshes"_sel.value());
	const StyleSheet::StyleRule all("*"_sel.value());
	const StyleSheet::StyleRule focused("*:focus"_sel.value());
	const std::vector<const StyleSheet::StyleRule*> rules = {&focused, &meshes, &all};
	// Pointers are compared, so the filter must hand back the caller's own rules, in the caller's
	// order. That order matters because the merge lets later rules win.
	EXPECT_EQ(StyleSheet::StyleRule::filter(rules, "s", Properties(), ContentType::Meshes, "m", Properties(), {"focus"}),
		(std::vector<const StyleSheet::StyleRule*>{&focused, &meshes, &all}));
	// Without a content type "Meshes" cannot match, and without the state "focus" neither can
	// "*:focus". That leaves the last rule.
	EXPECT_EQ(StyleSheet::StyleRule::filter(rules, "s", Properties(), std::nullopt, "m", Properties(), {}),
		(std::vector<const StyleSheet::StyleRule*>{&all}));
}

TEST(StyleCombine, NumbersIgnoreACommaDecimalLocale)
{
	// A default-constructed locale is a copy of the current global one, kept here to be put back
	// later.
	std::locale previous;
	try
	{
		// Throws when the machine does not have this locale; the test is then skipped before
		// anything was changed.
		std::locale::global(std::locale("de_DE.UTF-8"));
	}
	catch (const std::runtime_error&)
	{
		GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
	}
	const std::string previousC = std::setlocale(LC_ALL, nullptr);
	std::setlocale(LC_ALL, "de_DE.UTF-8");

	// With a comma as decimal sign, a reader bound to the locale would stop at the point and take
	// 2.5 as 2, giving 3 in place of 2.5 * 1.5 = 3.75. The point's alpha is 0.501961 * 0.5 =
	// 0.2509805.
	const Properties result = combine({{{"line_width", "2.5"}, {"color", "#FF000080"}, {"alpha_point", "0.5"}},
		{{"line_width", "50%"}}});
	// The selector asks for "2.50" and the element has "2.5", so the match needs both sides read
	// as numbers. Printing must still give back the text as written, which is checked further
	// down.
	const auto selector = Selector::parse(R"(Meshes[[width="2.50"]],*[n="1e2"])");
	Properties attributes;
	attributes.setParamText("width", "2.5");
	const bool matched = selector && selector->match("s", Properties(), ContentType::Meshes, "", attributes, {});

	// Comes before the checks, because a failing ASSERT_TRUE leaves the test at once and would
	// skip it, so that later tests would run with the German locale.
	std::setlocale(LC_ALL, previousC.c_str());
	std::locale::global(previous);

	EXPECT_EQ(result.paramText("line_width"), "3.75");
	EXPECT_EQ(result.paramText("color"), "1.000000 0.000000 0.000000 0.501961");
	EXPECT_EQ(result.paramText("color_point"), "1 0 0 0.2509805");
	ASSERT_TRUE(selector);
	EXPECT_EQ(selector->str(), R"(Meshes[[width="2.50"]],*[n="1e2"])");
	EXPECT_TRUE(matched);
}
