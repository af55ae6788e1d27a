/*
 * Pins the default style sheets and the look they give together. Four sheets are compared with a
 * table of saved texts, the fifth with the anatomy table it is built from, and all of them go
 * through a save and load. The last test follows the path an element takes: styleOf collects the
 * enabled rules, filters them by the element's identifier, attributes, type, name and pseudo
 * classes, and combines the matches with the element's own attributes. A change to a default has
 * to be matched in the expected table and often in that last test.
 */
#include "anatomy/display/AnatomiesInfo.h"
#include "anatomy/display/DefaultStyleSheets.h"
#include "anatomy/display/StylePseudoClass.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

namespace
{
using Declarations = std::vector<std::pair<std::string, std::string>>;
// One expected rule. The declarations are compared as a sequence with paramNames(), so they have
// to be listed in alphabetical order; a new one added at the end would fail.
struct RuleText
{
	std::string selector;
	Declarations declarations;
};

// The saved texts of every declaration, as the display options and files will see them.
const std::vector<std::pair<std::string, std::vector<RuleText>>>& expectedSheets()
{
	// Covers the first four sheets, in their order. The colour sheet is left out because its rules
	// follow from the anatomy table and are tested against it.
	static const std::vector<std::pair<std::string, std::vector<RuleText>>> sheets = {
		{"Default Values",
			{
				{"*", {{"allow_object_attributes_override", "true"}, {"alpha", "1"}, {"color", "white"},
						  {"visibility", "true"}}},
				{"Meshes",
					{{"alpha_cross_section", "-90%"}, {"color", "1 1 1 1"}, {"color_cross_section", "1 1 1 1"},
						{"color_line", "1 1 1 1"}, {"color_outline", "1 1 1 1"}, {"color_surface", "1 1 1 1"},
						{"color_wireframe", "1 1 1 1"}, {"line_width", "1"}, {"material_mode", "uniform"},
						{"outline_width", "2"}, {"visibility_cross_section", "false"}, {"visibility_line", "true"},
						{"visibility_outline", "false"}, {"visibility_surface", "true"},
						{"visibility_wireframe", "false"}}},
				{"Planes", {{"color", "1 1 0 1"}, {"plane_normal_length", "10"}, {"show_label_text", "false"},
							   {"show_only_plane_normals", "false"}, {"visibility", "false"}}},
				{"Keypoints", {{"as_crosshair", "false"}, {"color", "1 1 0 1"}, {"label_pixel_offset", "6 0"},
								  {"point_size", "5"}, {"show_label_text", "false"}, {"show_label_text_debug", "false"},
								  {"visibility", "true"}}},
				{"Graphs",
					{{"circle_visualization_feature_name", "diameter"}, {"color", "1 1 0 1"},
						{"color_circle_visualization", "0 1 0 1"}, {"color_line", "0 0 1 1"}, {"color_point", "1 0 0 1"},
						{"colormap", "Grayscale"}, {"draw_direction_on_lines", "false"},
						{"line_blending_edge_feature_name", ""}, {"line_blending_node_feature_name", ""},
						{"line_width", "3"}, {"only_draw_nontrivial_nodes", "true"}, {"point_size", "8"},
						{"visibility_circle_visualization", "true"}, {"visibility_line", "true"},
						{"visibility_point", "true"}}},
				{"PointClouds",
					{{"color", "1 1 0 1"}, {"point_size", "5"}, {"show_label_text", "false"}, {"visibility", "true"}}},
				{"Splines", {{"color", "1 0.5 0.5 1"}, {"line_width", "1"}, {"point_size", "0"},
								{"show_label_text", "false"}, {"smooth_spline", "true"}, {"tube_end_t", "1"},
								{"tube_thickness", "0"}, {"visibility", "true"}}},
				{"Images", {{"visibility", "false"}}},
			}},
		{"Kestrion System Selection behavior",
			{
				{"*:focus", {{"visibility_outline", "true"}}},
				{"*:!selected:any-selected", {{"alpha", "-75%"}}},
				{"Keypoints:focus", {{"color", "1 0.5 0 1"}, {"show_label_text", "true"}}},
				{"Images:focus", {{"visibility", "false"}}},
			}},
		{"Kestrion System Hidden Attributes",
			{
				{R"(*[hidden="true"])", {{"visibility", "false"}}},
				{R"(*[[hidden="true"]])", {{"visibility", "false"}}},
				{R"(Meshes[[hidden_3d="true"]])", {{"visibility_surface", "false"}}},
				{R"(Meshes[hidden_3d="true"])", {{"visibility_surface", "false"}}},
			}},
		{"Kestrion System Projective visualization",
			{
				{R"(*[hidden_xrays="true"]:projective)", {{"visibility", "false"}}},
				{"Meshes:projective", {{"alpha_surface", "0.1"}, {"outline_width", "2"}, {"visibility_outline", "true"}}},
			}},
	};
	return sheets;
}

// An element to be styled, by default a mesh that is neither focused nor selected, with nothing
// else selected and no projection. Each case below changes just the fields it is about.
struct StyledElement
{
	std::string identifier = "some.structure";
	Properties structureAttributes;
	ContentType type = ContentType::Meshes;
	std::string name = "surface";
	// Empty means that the element has no attributes at all; styleOf passes that on to combine
	// instead of an empty set.
	std::optional<Properties> objectAttributes;
	// The negated states are entries of their own, since selectors such as
	// "*:!selected:any-selected" name them. Assigning a new set replaces all of these, so a case
	// must list each state its rules need.
	std::set<std::string> pseudoClasses = {StylePseudoClass::NotFocus, StylePseudoClass::NotSelected,
		StylePseudoClass::NotAnySelected, StylePseudoClass::NotIs2D, StylePseudoClass::NotProjective};
};

Properties styleOf(const std::vector<StyleSheet>& sheets, const StyledElement& e)
{
	// filter takes the attributes by reference, so an element without any needs an empty object
	// that lives through the call.
	const Properties noAttributes;
	const Properties& objectAttributes = e.objectAttributes ? *e.objectAttributes : noAttributes;
	const auto matching = StyleSheet::StyleRule::filter(StyleSheet::enabledRules(sheets), e.identifier, e.structureAttributes, e.type,
		e.name, objectAttributes, e.pseudoClasses);
	// An optional cannot hold a plain reference, hence the wrapper. It points into e, which
	// outlives the call.
	std::optional<std::reference_wrapper<const Properties>> attributes;
	if (e.objectAttributes)
		attributes = std::cref(*e.objectAttributes);
	return StyleSheet::StyleRule::combine(matching, attributes);
}

Properties withParam(const char* name, const char* value)
{
	Properties p;
	// Sets the value from text, the form in which the expected declarations are written too.
	p.setParamText(name, value);
	return p;
}
}

TEST(DefaultStyleSheets, SheetsRulesAndDeclarationsAsWritten)
{
	const std::vector<StyleSheet> sheets = defaultStyleSheets();
	ASSERT_EQ(sheets.size(), 5u);
	// Stops before the fifth sheet, which expectedSheets() does not contain; the ASSERT on the
	// count makes the indexing valid.
	for (std::size_t s = 0; s < 4; ++s)
	{
		const auto& [name, rules] = expectedSheets()[s];
		SCOPED_TRACE(name);
		EXPECT_EQ(sheets[s].name.value(), name);
		EXPECT_TRUE(sheets[s].enabled.value());
		// Must end the test on a mismatch, because the loop below indexes both lists with the same
		// r.
		ASSERT_EQ(sheets[s].styleRules().size(), rules.size());
		for (std::size_t r = 0; r < rules.size(); ++r)
		{
			const StyleSheet::StyleRule& rule = sheets[s].styleRules()[r];
			EXPECT_EQ(rule.selector().str(), rules[r].selector);
			Declarations actual;
			for (const std::string& declared : rule.declaration().paramNames())
				actual.emplace_back(declared, rule.declaration().paramText(declared).value_or("<none>"));
			// Compares the complete lists, so an extra declaration fails just as a missing or
			// changed one does.
			EXPECT_EQ(actual, rules[r].declarations) << rules[r].selector;
		}
	}
	EXPECT_EQ(sheets[4].name.value(), "Kestrion System Default Anatomy Colors");
	EXPECT_EQ(std::string(defaultValuesSheetName), "Default Values");
	EXPECT_EQ(std::string(selectionBehaviorSheetName), "Kestrion System Selection behavior");
}

TEST(DefaultStyleSheets, AnatomyColorsFollowTheTableAndParseAgain)
{
	const StyleSheet sheet = defaultAnatomyColorsStyleSheet();
	const auto& map = AnatomiesInfo::instance().anatomiesMap();
	// The equal counts allow the map iterator to advance in step with the rules without passing
	// the end.
	ASSERT_EQ(sheet.styleRules().size(), map.size());
	auto entry = map.begin();
	for (const StyleSheet::StyleRule& rule : sheet.styleRules())
	{
		EXPECT_EQ(rule.selector().str(), "Meshes#" + entry->first);
		// Identifiers such as "Kestrion.Aorta.Lumen" contain dots, so the selector has to survive
		// being written and parsed again with the identifier intact.
		const auto reparsed = Selector::parse(rule.selector().str());
		ASSERT_TRUE(reparsed) << rule.selector().str();
		EXPECT_EQ(reparsed->str(), rule.selector().str());
		EXPECT_EQ(rule.declaration().paramNames(), std::vector<std::string>{"color"});
		// Compared exactly: the colour must come out of the declaration as the same four floats. A
		// missing colour gives an empty optional, which is unequal too.
		EXPECT_EQ(rule.declaration().optionalParam<Eigen::Vector4f>("color"), entry->second.color);
		++entry;
	}
	EXPECT_EQ(sheet.styleRules()[0].selector().str(), "Meshes#C1");
}

TEST(DefaultStyleSheets, SaveAndLoadKeepsEverySheet)
{
	for (const StyleSheet& sheet : defaultStyleSheets())
	{
		Properties saved;
		sheet.configuration(&saved);
		// Starts as a new sheet, so what it holds afterwards comes from the saved properties.
		StyleSheet loaded;
		loaded.configure(&saved);
		ASSERT_EQ(loaded.styleRules().size(), sheet.styleRules().size());
		for (std::size_t r = 0; r < sheet.styleRules().size(); ++r)
		{
			EXPECT_EQ(loaded.styleRules()[r].selector().str(), sheet.styleRules()[r].selector().str());
			// Declarations are compared as text, which covers values of every type, including the
			// empty feature names of the Graphs rule.
			for (const std::string& declared : sheet.styleRules()[r].declaration().paramNames())
				EXPECT_EQ(loaded.styleRules()[r].declaration().paramText(declared),
					sheet.styleRules()[r].declaration().paramText(declared));
		}
	}
}

TEST(DefaultStyleSheets, CombinedLookOfTypicalElements)
{
	const std::vector<StyleSheet> sheets = defaultStyleSheets();
	const Eigen::Vector4f liver = AnatomiesInfo::instance().get("Kestrion.Liver").color;
	// The fallback of -1 makes a missing colour fail instead of passing for black.
	const auto color = [](const Properties& style, const char* name) {
		return style.optionalParam<Eigen::Vector4d>(name).value_or(Eigen::Vector4d::Constant(-1));
	};

	// A plain mesh is white, opaque, visible; its cross section keeps a tenth of the alpha.
	StyledElement plain;
	Properties style = styleOf(sheets, plain);
	EXPECT_EQ(color(style, "color_surface"), Eigen::Vector4d(1, 1, 1, 1));
	// The cross section declares an alpha of "-90%", which leaves 1 - 0.9 = 0.1 of the white's
	// full alpha.
	EXPECT_NEAR(color(style, "color_cross_section")[3], 0.1, 1e-12);
	EXPECT_EQ(style.paramText("visibility_surface"), "true");
	EXPECT_EQ(style.paramText("visibility_outline"), "false");
	// Combining works the general alpha into the individual colours and leaves no "alpha" of its
	// own behind.
	EXPECT_FALSE(style.hasParam("alpha"));

	// A known anatomy takes its colour; its own colour wins over that.
	StyledElement organ;
	organ.identifier = "Kestrion.Liver";
	// Approximate, because the table holds floats while the style is read as double.
	EXPECT_TRUE(color(styleOf(sheets, organ), "color_surface").isApprox(liver.cast<double>(), 1e-6));
	// Three numbers suffice for a colour; the missing alpha counts as 1, as the expectation below
	// shows.
	organ.objectAttributes = withParam("color", "0 1 0");
	EXPECT_EQ(color(styleOf(sheets, organ), "color_surface"), Eigen::Vector4d(0, 1, 0, 1));

	// Left out of a non-empty selection: dimmed to a quarter.
	StyledElement dimmed;
	dimmed.pseudoClasses = {"!focus", "!selected", "any-selected"};
	// The rule takes 75 % off the alpha: 1 - 0.75 = 0.25.
	EXPECT_NEAR(color(styleOf(sheets, dimmed), "color_surface")[3], 0.25, 1e-12);
	StyledElement chosen;
	// Differs from the case above in "selected" alone, which is enough to keep the dimming rule
	// from matching.
	chosen.pseudoClasses = {"!focus", "selected", "any-selected"};
	EXPECT_NEAR(color(styleOf(sheets, chosen), "color_surface")[3], 1.0, 1e-12);

	// A focused keypoint is outlined, orange and labelled.
	StyledElement focusedKeypoint;
	focusedKeypoint.type = ContentType::Keypoints;
	focusedKeypoint.pseudoClasses = {"focus"};
	style = styleOf(sheets, focusedKeypoint);
	EXPECT_EQ(style.paramText("visibility_outline"), "true");
	// The focus rule's "1 0.5 0 1" replaces the yellow "1 1 0 1" that the default sheet gives
	// keypoints.
	EXPECT_EQ(color(style, "color"), Eigen::Vector4d(1, 0.5, 0, 1));
	EXPECT_EQ(style.paramText("show_label_text"), "true");

	// Hiding by structure attribute, element attribute, 3D-only and X-ray-only attributes.
	StyledElement hiddenStructure;
	hiddenStructure.structureAttributes = withParam("hidden", "true");
	EXPECT_EQ(styleOf(sheets, hiddenStructure).paramText("visibility_surface"), "false");
	StyledElement hiddenElement;
	// The rule asks for hidden="true" but the attribute says "1": the two must match as truth
	// values, not as texts.
	hiddenElement.objectAttributes = withParam("hidden", "1");
	EXPECT_EQ(styleOf(sheets, hiddenElement).paramText("visibility"), "false");
	StyledElement hidden3d;
	hidden3d.structureAttributes = withParam("hidden_3d", "true");
	style = styleOf(sheets, hidden3d);
	EXPECT_EQ(style.paramText("visibility_surface"), "false");
	// The mesh itself is not hidden: hidden_3d switches off the surface and leaves the lines as
	// the default sheet has them.
	EXPECT_EQ(style.paramText("visibility_line"), "true");
	StyledElement xray;
	xray.structureAttributes = withParam("hidden_xrays", "true");
	// The attribute has no effect by itself; the rule needs the projective state as well, which
	// the next step adds.
	EXPECT_EQ(styleOf(sheets, xray).paramText("visibility"), "true");
	xray.pseudoClasses = {"projective"};
	EXPECT_EQ(styleOf(sheets, xray).paramText("visibility"), "false");

	// Projected meshes: nearly clear surface with an outline.
	StyledElement projected;
	projected.pseudoClasses = {"projective"};
	style = styleOf(sheets, projected);
	// The projective rule declares alpha_surface "0.1", and the white surface with full alpha
	// comes out at that value.
	EXPECT_NEAR(color(style, "color_surface")[3], 0.1, 1e-12);
	EXPECT_EQ(style.paramText("visibility_outline"), "true");

	// Images stay hidden, focused or not.
	StyledElement image;
	image.type = ContentType::Images;
	EXPECT_EQ(styleOf(sheets, image).paramText("visibility"), "false");
	// The general focus rule matches images too, but it turns on the outline and not the
	// visibility.
	image.pseudoClasses = {"focus"};
	EXPECT_EQ(styleOf(sheets, image).paramText("visibility"), "false");
}
