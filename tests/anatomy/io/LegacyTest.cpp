// Legacy store names and the colour layer of older readers.
#include "IoFixture.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/io/ASCKestrionFileUtils.h"
#include "host/core/Properties.h"

namespace Kestrion
{
namespace
{
using namespace ASCKestrionFileUtils;

// The match is exact and case-sensitive: "kestrion.Liver" and "kestrion.liver " with its trailing
// space stay as they are. Each name is translated twice, because a second pass over a current name
// must not change it.
TEST(LegacyNames, TranslateExactlyTheLegacyNames)
{
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"kestrion.liver", "Kestrion.Liver"},
		{"kestrion.EP.TopLeft", "Kestrion.BoundingBox.UpperLeft"},
		{"kestrion.heartLeftVentricle", "Kestrion.Heart.LeftVentricle.Cavity"},
		{"kestrion.inferiorVenaCava", "Kestrion.InferiorVenaCava.Lumen"},
		{"kestrion.bodyCenter", "Kestrion.Spine.Vertebra.Body.Center"},
		{"Kestrion.Liver", "Kestrion.Liver"},
		{"kestrion.Liver", "kestrion.Liver"},
		{"kestrion.liver ", "kestrion.liver "},
		{"", ""},
	};
	for (const auto& [legacy, expected] : cases)
	{
		std::string name = legacy;
		translateLegacyIdentifier(name);
		EXPECT_EQ(name, expected) << legacy;
		translateLegacyIdentifier(name);
		EXPECT_EQ(name, expected) << "twice: " << legacy;
	}
}

TEST(LegacyColours, LayerIsAddedOnlyWithoutAnOwnColourAndRemovedOnlyWithItsMark)
{
	const Eigen::Vector4d red(1, 0, 0, 1);
	Properties plain;
	addColorDeprecationLayer(plain, red);
	EXPECT_EQ(plain.optionalParam<Eigen::Vector4d>("color"), red);
	EXPECT_EQ(plain.optionalParam<bool>("color_is_from_deprecation_layer"), true);
	removeColorDeprecationLayer(plain);
	// Equality with an empty block shows that both the colour and its mark are gone.
	EXPECT_EQ(plain, Properties());

	Properties own;
	own.setParam("color", Eigen::Vector4d(0, 0, 1, 1));
	const Properties ownBefore = own;
	addColorDeprecationLayer(own, red);
	EXPECT_EQ(own, ownBefore);
	removeColorDeprecationLayer(own);
	EXPECT_EQ(own, ownBefore);

	// A mark without a colour is not treated as the layer, so removal leaves it in place.
	Properties markOnly;
	markOnly.setParam("color_is_from_deprecation_layer", true);
	removeColorDeprecationLayer(markOnly);
	EXPECT_TRUE(markOnly.hasParam("color_is_from_deprecation_layer"));

	// The copy holds a colour and a mark set to false, and both are removed: the presence of the
	// mark counts, not its value.
	Properties markFalse = own;
	markFalse.setParam("color_is_from_deprecation_layer", false);
	removeColorDeprecationLayer(markFalse);
	EXPECT_EQ(markFalse.numParams(), 0u);
}

TEST(LegacyColours, HookTakesTheCombinedStyleColour)
{
	GenericAnatomicalStructure structure("Kestrion.Liver");
	ASCDisplayOptions options;
	Properties attributes;
	colorDeprecationHook(&options, structure)(attributes, "Kestrion.Liver");
	// The expected colour is asked of the same options object, so the test does not depend on
	// which default colour the styles give.
	const Properties styles = options.combinedStyles(structure, AnatomyPlugin::ContentType::Meshes, "Kestrion.Liver", std::nullopt);
	Eigen::Vector4d expected;
	ASSERT_TRUE(styles.param("color", expected));
	EXPECT_EQ(attributes.optionalParam<Eigen::Vector4d>("color"), expected);

	// Without display options the hook can still be called, but it adds neither colour nor mark.
	Properties none;
	colorDeprecationHook(nullptr, structure)(none, "Kestrion.Liver");
	EXPECT_EQ(none.numParams(), 0u);
}
}
}
