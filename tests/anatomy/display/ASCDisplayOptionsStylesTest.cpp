/*
 * Checks how combinedStyles turns the rules of the style sheets, a structure's attributes and an
 * element's own attributes into one set of drawing parameters. makeLiver builds the structure
 * under test, while colorOf and textOf read single results out of the returned Properties. The
 * tests go from attributes that override the sheets, through rules that forbid this, to finding a
 * structure in a collection by its identifier. The last test saves and reloads the options under a
 * locale with a decimal comma, so that both writing and reading of numbers are covered.
 */
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/core/PropertiesText.h"
#include "host/lib/data/DataComponentList.h"
#include "tests/support/GermanLocale.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

namespace
{
const Eigen::Vector4d liverColor(108 / 255.0, 46 / 255.0, 31 / 255.0, 1.0);
const Eigen::Vector4d spleenColor(90 / 255.0, 34 / 255.0, 139 / 255.0, 1.0);

// Starts from -1 in each channel, which lies outside the 0 to 1 range of the expected colours, so
// a colour that is never written cannot pass for a match.
Eigen::Vector4d colorOf(const Properties& style, const std::string& name = "color")
{
	Eigen::Vector4d color = Eigen::Vector4d::Constant(-1.0);
	style.param(name, color);
	return color;
}

std::string textOf(const Properties& style, const std::string& name)
{
	return style.paramText(name).value_or("<absent>");
}

// A liver with an own-coloured mesh, a plain mesh and a keypoint with an outline width.
std::unique_ptr<GenericAnatomicalStructure> makeLiver()
{
	auto liver = std::make_unique<GenericAnatomicalStructure>("Kestrion.Liver");
	liver->meshes().set("surface", std::make_unique<Mesh>());
	liver->meshes().at("surface").attributes().setParamText("color", "0 0 1");
	liver->meshes().set("plain", std::make_unique<Mesh>());
	liver->keypoints()["tip"].set(Eigen::Vector3d(1, 2, 3));
	liver->keypoints().at("tip").attributes().setParamText("outlineWidth", "2.5");
	return liver;
}

// The element itself is neither focused nor selected while something else is, which is the state
// that dims it.
const std::set<std::string> unselected = {"!focus", "!selected", "any-selected", "!is2d", "!projective"};
}

TEST(ASCDisplayOptionsStyles, ElementAttributesOverrideTheSheets)
{
	const ASCDisplayOptions options;
	auto liver = makeLiver();

	// The mesh's own colour beats the anatomy colour, for every part of the mesh.
	const Properties surface = options.combinedStyles(*liver, ContentType::Meshes, "surface", std::nullopt);
	EXPECT_TRUE(colorOf(surface).isApprox(Eigen::Vector4d(0, 0, 1, 1)));
	EXPECT_TRUE(colorOf(surface, "color_surface").isApprox(Eigen::Vector4d(0, 0, 1, 1)));
	EXPECT_EQ(textOf(surface, "visibility_surface"), "true");
	EXPECT_EQ(textOf(surface, "material_mode"), "uniform");
	EXPECT_FALSE(surface.hasParam("alpha"));

	// Without own attributes, and for an element the store does not hold, the anatomy colour.
	for (const char* name : {"plain", "missing"})
	{
		const Properties plain = options.combinedStyles(*liver, ContentType::Meshes, name, std::nullopt);
		EXPECT_TRUE(colorOf(plain).isApprox(liverColor, 1e-6)) << name << ": " << colorOf(plain).transpose();
	}

	const Properties tip = options.combinedStyles(*liver, ContentType::Keypoints, "tip", unselected);
	// The attribute outlineWidth comes out under the drawing parameter's name, outline_width.
	EXPECT_EQ(textOf(tip, "outline_width"), "2.5");
	EXPECT_EQ(textOf(tip, "visibility_outline"), "true");
	EXPECT_TRUE(colorOf(tip).isApprox(Eigen::Vector4d(1, 1, 0, 0.25)));  // dimmed: something else is selected
	EXPECT_EQ(textOf(tip, "show_label_text"), "false");
	const Properties focused = options.combinedStyles(*liver, ContentType::Keypoints, "tip", std::set<std::string>{"focus"});
	EXPECT_TRUE(colorOf(focused).isApprox(Eigen::Vector4d(1, 0.5, 0, 1)));
	EXPECT_EQ(textOf(focused, "show_label_text"), "true");

	// Attributes that hide: the element's own, then the structure's.
	liver->meshes().at("plain").attributes().setParamText("hidden", "true");
	EXPECT_EQ(textOf(options.combinedStyles(*liver, ContentType::Meshes, "plain", std::nullopt), "visibility"), "false");
	EXPECT_EQ(textOf(options.combinedStyles(*liver, ContentType::Meshes, "surface", std::nullopt), "visibility"), "true");
	// The surface mesh was still visible in the check before and has no hidden attribute of its
	// own, so the change to "false" can come from the structure alone.
	liver->attributes().setParam("hidden", true);
	EXPECT_EQ(textOf(options.combinedStyles(*liver, ContentType::Meshes, "surface", std::nullopt), "visibility"), "false");
}

TEST(ASCDisplayOptionsStyles, OverrideNeedsThePermissionOfTheRules)
{
	ASCDisplayOptions options;
	const auto liver = makeLiver();
	// With the permission set to false for "*", the mesh's own "0 0 1" is ignored and the liver
	// colour of the sheets comes through.
	options.getOrAppendStyleSheet("Default Values")->appendOrModify(*"*"_sel, [](Properties& p) {
		p.setParam("allow_object_attributes_override", false);
	});
	const Properties surface = options.combinedStyles(*liver, ContentType::Meshes, "surface", std::nullopt);
	EXPECT_TRUE(colorOf(surface).isApprox(liverColor, 1e-6));

	// A disabled sheet no longer colours anything.
	options.getOrAppendStyleSheet("Kestrion System Default Anatomy Colors")->enabled = false;
	// White is what remains: the anatomy colours are disabled and the override is still forbidden,
	// so the mesh's own blue does not come back either.
	EXPECT_TRUE(colorOf(options.combinedStyles(*liver, ContentType::Meshes, "surface", std::nullopt))
					.isApprox(Eigen::Vector4d(1, 1, 1, 1)));
}

TEST(ASCDisplayOptionsStyles, CollectionFormFindsTheStructureByIdentifier)
{
	GenericASC collection;
	collection.addAnatomicalStructure("Kestrion.Liver", makeLiver());
	// The collection brings its own options, so they must be found although the test has added
	// none.
	const ASCDisplayOptions* options = collection.components().get<ASCDisplayOptions>();
	ASSERT_NE(options, nullptr);

	const Properties viaCollection =
		options->combinedStyles(collection, "Kestrion.Liver", ContentType::Meshes, "surface", std::nullopt);
	EXPECT_EQ(viaCollection,
		options->combinedStyles(collection.anatomicalStructure(0), ContentType::Meshes, "surface", std::nullopt));
	EXPECT_TRUE(colorOf(viaCollection).isApprox(Eigen::Vector4d(0, 0, 1, 1)));

	// No such structure: the identifier still selects the anatomy colour.
	const Properties spleen = options->combinedStyles(collection, "Kestrion.Spleen", ContentType::Meshes, "surface", std::nullopt);
	EXPECT_TRUE(colorOf(spleen).isApprox(spleenColor, 1e-6));
	// No anatomy colour applies to this identifier, so the result falls back to visible white.
	const Properties unknown = options->combinedStyles(collection, "nothing", ContentType::Final, "x", std::nullopt);
	EXPECT_TRUE(colorOf(unknown).isApprox(Eigen::Vector4d(1, 1, 1, 1)));
	EXPECT_EQ(textOf(unknown, "visibility"), "true");
}

TEST(ASCDisplayOptionsStyles, CombineAndParseIgnoreACommaDecimalLocale)
{
	Kestrion::Test::GermanLocale german;
	if (!german.active())
		GTEST_SKIP() << "no German locale on this machine";

	ASCDisplayOptions options;
	options.meshAlpha = 0.5;
	// The selector's 2.5 has to match the attribute text "2.50" set below, so the two are compared
	// as numbers and not as text. If the match failed, the rule's colour would be missing from the
	// final check.
	options.getOrAppendStyleSheet("user")->appendOrModify(*R"(Keypoints[[size="2.5"]])"_sel, [](Properties& p) {
		p.setParamText("point_size", "-50%");
		p.setParamText("color", "#33669980");
	});
	auto liver = makeLiver();
	liver->keypoints().at("tip").attributes().setParamText("size", "2.50");

	Properties saved;
	options.configuration(&saved);
	ASCDisplayOptions reloaded;
	reloaded.configure(&saved);
	// The colour #33669980 holds 51, 102, 153 and 128 out of 255, thus 0.2, 0.4, 0.6 and about
	// 0.502. That alpha is multiplied by meshAlpha 0.5 and, for an unselected element, by a
	// further 0.25, which ends near 0.063.
	const Properties tip = reloaded.combinedStyles(*liver, ContentType::Keypoints, "tip", unselected);

	EXPECT_EQ(saved.paramText("meshAlpha"), "0.5");
	EXPECT_DOUBLE_EQ(reloaded.meshAlpha.value(), 0.5);
	EXPECT_EQ(textOf(tip, "point_size"), "2.5");
	EXPECT_EQ(textOf(tip, "outline_width"), "2.5");
	// The rule's own colour alpha (0x80) times the default alpha 0.5, dimmed by 75%.
	EXPECT_TRUE(colorOf(tip).isApprox(Eigen::Vector4d(0.2, 0.4, 0.6, 128 / 255.0 * 0.125), 1e-6))
		<< colorOf(tip).transpose();
}
