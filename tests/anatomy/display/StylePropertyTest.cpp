/*
 * Checks the helpers behind style properties: the table of colour names, the sorting of names into
 * the colour, alpha and visibility families, the spreading of a general name over its variants,
 * and the one-rule sheet made from an element's own attributes. The helpers are called as static
 * functions on values made in each test, so the tests share no state and can run in any order.
 * Qt's colour table serves as a second source for the colours.
 */
#include "anatomy/display/StyleProperty.h"
#include "anatomy/display/StyleSheet.h"

#include <gtest/gtest.h>

#include <QColor>

#include <set>
#include <string>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

TEST(StyleProperty, NamedColorTableHoldsTheExtendedKeywords)
{
	const auto& colors = StyleProperty::namedColors();
	EXPECT_EQ(colors.size(), 148u);
	// The comparisons are exact, with no tolerance, so the table has to hold the same doubles that
	// dividing by 255.0 gives.
	const auto rgb = [](int r, int g, int b) { return Eigen::Vector4d(r / 255.0, g / 255.0, b / 255.0, 1.0); };
	EXPECT_EQ(colors.at("grey"), rgb(128, 128, 128));
	EXPECT_EQ(colors.at("gray"), rgb(128, 128, 128));
	EXPECT_EQ(colors.at("rebeccapurple"), rgb(102, 51, 153));
	EXPECT_EQ(colors.at("aliceblue"), rgb(240, 248, 255));
	EXPECT_EQ(colors.at("yellowgreen"), rgb(154, 205, 50));
	EXPECT_EQ(colors.at("green"), rgb(0, 128, 0));
	EXPECT_EQ(colors.at("lime"), rgb(0, 255, 0));

	// Every value against Qt's own table, which holds all the names but one.
	std::set<std::string> qtNames;
	// "transparent" is left out because the table holds opaque colours, as the check of the fourth
	// number below demands.
	for (const QString& name : QColor::colorNames())
		if (name != "transparent")
			qtNames.insert(name.toStdString());
	EXPECT_EQ(qtNames.size(), 147u);
	// The table has 148 names, one of which is skipped, and the other 147 must each occur among
	// Qt's 147. Since the keys are unique, the two sets of names are then the same.
	for (const auto& [name, color] : colors)
	{
		if (name == "rebeccapurple")
			continue;
		EXPECT_EQ(qtNames.count(name), 1u) << name;
		const QColor qt(QString::fromStdString(name));
		ASSERT_TRUE(qt.isValid()) << name;
		EXPECT_EQ(color, rgb(qt.red(), qt.green(), qt.blue())) << name;
	}
	// Names are matched by exact case, and neither special keywords nor the empty text may find a
	// colour.
	for (const char* absent : {"Red", "transparent", "currentcolor", ""})
		EXPECT_EQ(colors.count(absent), 0u) << absent;
	for (const auto& [name, color] : colors)
	{
		EXPECT_EQ(color[3], 1.0) << name;
		EXPECT_TRUE((color.array() >= 0.0).all() && (color.array() <= 1.0).all()) << name;
	}
}

TEST(StyleProperty, FamiliesAreTheBaseNameOrBaseAndUnderscore)
{
	EXPECT_TRUE(StyleProperty::isColorPropertyName("color"));
	EXPECT_TRUE(StyleProperty::isColorPropertyName("color_point"));
	EXPECT_FALSE(StyleProperty::isColorPropertyName("colors"));
	EXPECT_FALSE(StyleProperty::isColorPropertyName("colour"));
	// Starts with "color" but lacks the underscore after it. A plain prefix test would take it for
	// a colour and rewrite the name of a colour map.
	EXPECT_FALSE(StyleProperty::isColorPropertyName("colormap"));
	// The underscore alone is enough; nothing has to follow it.
	EXPECT_TRUE(StyleProperty::isAlphaPropertyName("alpha_"));
	EXPECT_FALSE(StyleProperty::isAlphaPropertyName("alph"));
	EXPECT_TRUE(StyleProperty::isVisibilityPropertyName("visibility_outline"));
	EXPECT_FALSE(StyleProperty::isVisibilityPropertyName("visible"));
}

TEST(StyleProperty, GeneralNamesFanOutInFixedOrder)
{
	using Names = std::vector<std::string>;
	EXPECT_EQ(StyleProperty::propertyNamesToOverwrite("color"),
		(Names{"color", "color_outline", "color_surface", "color_cross_section", "color_wireframe", "color_line",
			"color_point", "color_circle_visualization"}));
	// The order differs from that of the colours: wireframe comes last here and in the visibility
	// list, but fifth among the colours. The vectors are compared as a whole, so order counts.
	EXPECT_EQ(StyleProperty::propertyNamesToOverwrite("alpha"),
		(Names{"alpha", "alpha_outline", "alpha_surface", "alpha_cross_section", "alpha_line", "alpha_point",
			"alpha_circle_visualization", "alpha_wireframe"}));
	EXPECT_EQ(StyleProperty::propertyNamesToOverwrite("visibility"),
		(Names{"visibility", "visibility_outline", "visibility_surface", "visibility_cross_section", "visibility_line",
			"visibility_point", "visibility_circle_visualization", "visibility_wireframe"}));
	// A name that already has a suffix, or belongs to none of the three families, comes back
	// alone.
	EXPECT_EQ(StyleProperty::propertyNamesToOverwrite("color_outline"), Names{"color_outline"});
	EXPECT_EQ(StyleProperty::propertyNamesToOverwrite("line_width"), Names{"line_width"});
}

TEST(StyleProperty, OverrideSheetHasOneRuleWithTheElementsOwnLook)
{
	// Without attributes there is still one rule, with an empty selector and no declarations, so a
	// caller can read the first rule without checking the size.
	const StyleSheet none = StyleProperty::createObjectAttributesOverrideStyle(Properties());
	ASSERT_EQ(none.styleRules().size(), 1u);
	EXPECT_EQ(none.styleRules()[0].selector().str(), "");
	EXPECT_EQ(none.styleRules()[0].declaration().numParams(), 0u);
	EXPECT_EQ(none.name.value(), "");
	EXPECT_TRUE(none.enabled.value());

	Properties attributes;
	attributes.setParamText("color", "0 1 0");
	attributes.setParamText("alpha", "0.5");
	attributes.setParamText("outlineWidth", "2.5");
	attributes.setParamText("hidden", "true");
	const StyleSheet sheet = StyleProperty::createObjectAttributesOverrideStyle(attributes);
	ASSERT_EQ(sheet.styleRules().size(), 1u);
	const Properties& declarations = sheet.styleRules()[0].declaration();
	// Four attributes give four declarations, but not one for one: outlineWidth yields both
	// outline_width and visibility_outline, while "hidden" yields none.
	EXPECT_EQ(declarations.paramNames(),
		(std::vector<std::string>{"alpha", "color", "outline_width", "visibility_outline"}));
	EXPECT_EQ(declarations.paramText("color"), "0 1 0");
	EXPECT_EQ(declarations.paramText("outline_width"), "2.5");
	EXPECT_EQ(declarations.paramText("visibility_outline"), "true");
	EXPECT_EQ(declarations.name(), "Declarations");

	// An outline width that is no number drops both declarations it would have made, leaving the
	// colour and the alpha.
	attributes.setParamText("outlineWidth", "wide");
	EXPECT_EQ(StyleProperty::createObjectAttributesOverrideStyle(attributes).styleRules()[0].declaration().numParams(), 2u);
}
