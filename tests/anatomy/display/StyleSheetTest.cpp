/*
 * Checks a style sheet as something that is edited, saved, loaded and copied. Edits go through
 * appendOrModify, which finds or adds the rule for a selector, lets a callback change its
 * declarations and makes the sheet emit its change signal; EmissionCounter counts those emissions.
 * Saving writes the sheet into a Properties object with configuration, and configure reads it
 * back, replacing the rules that were there. A stored selector that does not parse leaves the
 * rule's current selector in force, while its text is kept for the next save.
 */
#include "anatomy/display/StyleSheet.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

namespace
{
// The slot captures `this`, so a counter has to stay where it was made and must not be copied or
// moved while connected.
struct EmissionCounter
{
	explicit EmissionCounter(const SignalImpl<0>& signal)
	{
		connection = signal.connect([this] { ++count; });
	}
	int count = 0;
	std::shared_ptr<SignalConnection> connection;
};

void setWidth(Properties& p)
{
	p.setParam("line_width", 2.0);
}
}

TEST(StyleSheet, AppendOrModifyFindsRulesByPrintedForm)
{
	StyleSheet sheet("s");
	EmissionCounter changes(sheet.signalParametersChanged);
	sheet.appendOrModify(R"(*[[a="1"]])"_sel.value(), setWidth);
	EXPECT_EQ(changes.count, 1);
	// This selector is built in code while the one above was parsed, yet both print as *[[a="1"]].
	// The edit must therefore land in the existing rule, and the sheet keeps one rule with both
	// declarations.
	sheet.appendOrModify(SelectorElem::attributesObjectSelector({"a", "1"}),
		[](Properties& p) { p.setParam("visibility", false); });
	EXPECT_EQ(changes.count, 2);
	ASSERT_EQ(sheet.styleRules().size(), 1u);
	const StyleSheet::StyleRule& rule = sheet.styleRules()[0];
	EXPECT_EQ(rule.declaration().paramNames(), (std::vector<std::string>{"line_width", "visibility"}));
	EXPECT_EQ(rule.declaration().name(), "Declarations");
	EXPECT_EQ(rule.declaration().attributes(), (std::map<std::string, std::string>{{"label", ""}}));

	// Without value() the literal is an optional, which picks the overload that reports through
	// its result whether the selector was usable.
	EXPECT_TRUE(sheet.appendOrModify("Meshes"_sel, setWidth));
	EXPECT_EQ(sheet.styleRules().size(), 2u);
	EXPECT_EQ(changes.count, 3);
}

TEST(StyleSheet, AppendOrModifyRefusesBadArgumentsBeforeChangingAnything)
{
	StyleSheet sheet("Default Values");
	EmissionCounter changes(sheet.signalParametersChanged);
	// The empty callback has to be noticed before a rule is added; otherwise the throw would leave
	// an empty rule behind in the sheet.
	EXPECT_THROW(sheet.appendOrModify("Meshes"_sel.value(), {}), std::bad_function_call);
	EXPECT_THROW(sheet.appendOrModify("Meshes"_sel, {}), std::bad_function_call);
	EXPECT_EQ(sheet.styleRules().size(), 0u);
	EXPECT_EQ(changes.count, 0);

	Log::ScopedCapture capture;
	// "Meshes#" is no valid selector, so the optional is empty. That is answered with false and a
	// log record, not with an exception.
	EXPECT_FALSE(sheet.appendOrModify("Meshes#"_sel, setWidth));
	EXPECT_EQ(sheet.styleRules().size(), 0u);
	const auto records = capture.records();
	ASSERT_FALSE(records.empty());
	// Just the last record is looked at, so the test does not depend on what else was logged
	// before it.
	EXPECT_EQ(records.back().level, Log::Error);
	EXPECT_EQ(records.back().category, "");
	EXPECT_EQ(records.back().text,
		"Attempting to append or modify style sheet with name Default Values with an invalid selector");
}

TEST(StyleSheet, SavedDeclarationsAreAnnotatedByName)
{
	// The comma inside the quotes belongs to the value, while the one after the brackets separates
	// two selectors. The text has to survive saving and loading with both meanings intact.
	StyleSheet::StyleRule rule(R"(*[[note="a, b"]],Keypoints[side=""])"_sel.value());
	Properties& d = rule.declaration();
	d.setParamText("color", "1 0 0 1");
	d.setParamText("color_point", "red");
	d.setParamText("alpha", "0.5");
	d.setParamText("alpha_line", "-50%");
	d.setParamText("alpha_point", "+0.5");
	d.setParamText("tube_end_t", "1");
	d.setParamText("visibility", "true");
	d.setParamText("material_mode", "uniform");
	d.setParamText("colormap", "Grayscale");
	d.setParamText("line_width", "3");
	// Leftover attributes must not reach the saved block: the table below expects none for
	// line_width.
	d.setParamAttributes("line_width", std::map<std::string, std::string>{{"stale", "x"}});

	Properties saved;
	rule.configuration(&saved);
	EXPECT_EQ(saved.paramText("selector"), R"(*[[note="a, b"]],Keypoints[side=""])");
	EXPECT_EQ(saved.paramAttributes("selector"), (std::map<std::string, std::string>{{"label", "Selector"}}));
	const Properties* block = saved.subProperties("Declarations");
	ASSERT_NE(block, nullptr);

	using Attributes = std::map<std::string, std::string>;
	// Expected for a number in the alpha family and for tube_end_t.
	const Attributes slider = {{"min", "0.0"}, {"max", "1.0"}, {"step", "0.0001"}, {"withSlider", "true"}};
	struct Expectation
	{
		const char* name;
		std::uint32_t type;
		Attributes attributes;
	};
	// Type and attributes depend on the value as well as on the name. "0.5" as alpha gets the
	// slider, but the relative "-50%" and the signed "+0.5" stay plain text without one. The
	// colour "1 0 0 1" and the name "red" share their attribute and still differ in type.
	const Expectation expectations[] = {
		{"color", 7, {{"type", "reduced"}}},
		{"color_point", 0, {{"type", "reduced"}}},
		{"alpha", 4, slider},
		{"alpha_line", 0, {}},
		{"alpha_point", 0, {}},
		{"tube_end_t", 4, slider},
		{"visibility", 2, {}},
		{"material_mode", 9, {{"values", "uniform,color,texture,shader,face_label,vertex_label"}}},
		{"line_width", 0, {}},
	};
	for (const Expectation& e : expectations)
	{
		EXPECT_EQ(block->paramType(e.name), e.type) << e.name;
		EXPECT_EQ(block->paramAttributes(e.name), e.attributes) << e.name;
	}
	EXPECT_EQ(block->paramType("colormap"), 9u);
	const std::string presets = block->paramAttributes("colormap").at("values");
	// The preset in use stands first in the list. Nine commas make ten entries.
	EXPECT_EQ(presets.rfind("Grayscale,", 0), 0u);
	EXPECT_EQ(std::count(presets.begin(), presets.end(), ','), 9);

	// Loading brings back selector and values.
	StyleSheet::StyleRule loaded;
	loaded.configure(&saved);
	EXPECT_EQ(loaded.selector().str(), rule.selector().str());
	EXPECT_EQ(loaded.declaration().paramText("alpha_line"), "-50%");
	EXPECT_EQ(loaded.declaration().paramNames(), rule.declaration().paramNames());
	EXPECT_EQ(loaded.declaration().attributes(), (Attributes{{"label", ""}}));
}

// Three stored selectors are tried on a rule that already has one: a text that does not parse, an
// entry without a value, and an empty text.
TEST(StyleSheet, RuleKeepsItsSelectorWhenTheStoredTextDoesNotParse)
{
	StyleSheet::StyleRule rule("Meshes"_sel.value());
	Properties block;
	block.setParamText("selector", "Meshes#");
	rule.configure(&block);
	EXPECT_EQ(rule.selector().str(), "Meshes");
	block.setParamWithoutValue("selector");
	rule.configure(&block);
	EXPECT_EQ(rule.selector().str(), "Meshes");
	// Empty text differs from the two before it: it counts as a selector and replaces "Meshes".
	block.setParamText("selector", "");
	rule.configure(&block);
	EXPECT_EQ(rule.selector().str(), "");
}

TEST(StyleSheet, AStoredSelectorThatDoesNotParseIsWarnedAboutAndSavedAsWritten)
{
	// A typo in a file or in the inspector must not turn into a selector the user never wrote.
	Properties stored;
	stored.setParam("name", std::string("mine"));
	// Adding under the same name twice gives two blocks, one for each rule, in this order.
	stored.addSubProperties("styleRules")->setParamText("selector", "Mesh:focus");
	stored.addSubProperties("styleRules")->setParamText("selector", "Meshes");

	Log::ScopedCapture log;
	StyleSheet sheet;
	sheet.configure(&stored);
	ASSERT_EQ(sheet.styleRules().size(), 2u);
	// The unread rule matches nothing; the other is read as usual.
	EXPECT_EQ(sheet.styleRules()[0].selector().str(), "");
	EXPECT_EQ(sheet.styleRules()[1].selector().str(), "Meshes");
	// One warning for one bad selector. It quotes both the stored text and the selector that is in
	// force instead, here the empty one of a fresh rule.
	ASSERT_EQ(log.sink().texts(Log::Warning),
		std::vector<std::string>{"Style rule selector \"Mesh:focus\" could not be parsed: the rule applies as \"\" "
								 "and keeps the text for saving."});
	EXPECT_EQ(log.records().back().category, "AnatomyPlugin.StyleSheet");

	Properties saved;
	sheet.configuration(&saved);
	const std::vector<Properties*> rules = saved.subPropertiesAll("styleRules");
	ASSERT_EQ(rules.size(), 2u);
	// Saving writes the text as it was stored, not the empty selector the rule applies with, so
	// loading and saving a file does not lose the user's words.
	EXPECT_EQ(rules[0]->paramText("selector"), "Mesh:focus");
	EXPECT_EQ(rules[1]->paramText("selector"), "Meshes");
	// Copies keep the text too, and a readable text later replaces it.
	StyleSheet::StyleRule copy = sheet.styleRules()[0];
	Properties copied;
	copy.configuration(&copied);
	EXPECT_EQ(copied.paramText("selector"), "Mesh:focus");
	Properties fixed;
	fixed.setParamText("selector", "Meshes:focus");
	copy.configure(&fixed);
	// `copied` still holds the old text from the save above, so this save has to overwrite it.
	copy.configuration(&copied);
	EXPECT_EQ(copied.paramText("selector"), "Meshes:focus");
}

TEST(StyleSheet, SaveAndLoadReplacesTheWholeSheetWithOneEmission)
{
	StyleSheet sheet("mine");
	sheet.enabled = false;
	sheet.appendOrModify("Meshes"_sel.value(), setWidth);
	sheet.appendOrModify(R"(*[[note="x,y"]])"_sel.value(), [](Properties& p) { p.setParam("alpha", 0.5); });
	Properties saved;
	sheet.configuration(&saved);
	EXPECT_EQ(saved.subPropertiesAll("styleRules").size(), 2u);

	StyleSheet loaded;
	// A rule that is not in the saved block; it has to be gone after loading, so loading is no
	// merge.
	loaded.appendOrModify("Images"_sel.value(), setWidth);
	EmissionCounter changes(loaded.signalParametersChanged);
	loaded.configure(&saved);
	// Loading changes the name, the enabled flag and the rules, but listeners hear of it once,
	// when the sheet is complete.
	EXPECT_EQ(changes.count, 1);
	EXPECT_EQ(loaded.name.value(), "mine");
	EXPECT_FALSE(loaded.enabled.value());
	ASSERT_EQ(loaded.styleRules().size(), 2u);
	EXPECT_EQ(loaded.styleRules()[0].selector().str(), "Meshes");
	EXPECT_EQ(loaded.styleRules()[1].selector().str(), R"(*[[note="x,y"]])");
	EXPECT_EQ(loaded.styleRules()[1].declaration().paramText("alpha"), "0.5");

	// Rules loaded are connected: editing one reaches the sheet.
	loaded.appendOrModify("Meshes"_sel.value(), setWidth);
	// One more emission for one edit: the connection to the loaded rule is there, and there once.
	EXPECT_EQ(changes.count, 2);

	// A block without rules empties the list instead of leaving the old rules in place.
	Properties withoutRules;
	withoutRules.setParam("name", std::string("bare"));
	loaded.configure(&withoutRules);
	EXPECT_EQ(loaded.styleRules().size(), 0u);
	EXPECT_EQ(loaded.name.value(), "bare");
}

TEST(StyleSheet, CopiesAndMovesOwnTheirParametersAndRules)
{
	StyleSheet original("a");
	original.appendOrModify("Meshes"_sel.value(), setWidth);

	StyleSheet copy(original);
	std::vector<StyleSheet> moved;
	// Pushing a temporary goes through the move constructor, so both ways of making a sheet from
	// another are covered by the same loop.
	moved.push_back(StyleSheet(original));
	for (StyleSheet* sheet : {&copy, &moved[0]})
	{
		// The list of parameters has to lead to the members of the new sheet. Lists that still led
		// to the original's members would show up below, where the saved name would not become
		// "b".
		EXPECT_EQ(sheet->parameters().size(), 3u);
		EXPECT_EQ(sheet->parameters()[0]->name(), "enabled");
		EXPECT_EQ(sheet->parameters()[2]->name(), "styleRules");
		EXPECT_EQ(sheet->name.value(), "a");
		EmissionCounter copyChanges(sheet->signalParametersChanged);
		EmissionCounter originalChanges(original.signalParametersChanged);
		sheet->appendOrModify("Meshes"_sel.value(), setWidth);
		sheet->name = "b";
		// One emission for the rule and one for the name, while the original hears of neither.
		EXPECT_EQ(copyChanges.count, 2);
		EXPECT_EQ(originalChanges.count, 0);
		Properties saved;
		sheet->configuration(&saved);
		EXPECT_EQ(saved.paramText("name"), "b");
		EXPECT_EQ(saved.subPropertiesAll("styleRules").size(), 1u);
	}
	EXPECT_EQ(original.name.value(), "a");

	StyleSheet assigned("x");
	// The target had a name of its own, which is replaced along with the rules. The single
	// emission below shows that the assigned rules report to this sheet.
	assigned = original;
	EXPECT_EQ(assigned.name.value(), "a");
	EXPECT_EQ(assigned.styleRules().size(), 1u);
	EmissionCounter assignedChanges(assigned.signalParametersChanged);
	assigned.appendOrModify("Meshes"_sel.value(), setWidth);
	EXPECT_EQ(assignedChanges.count, 1);
}
