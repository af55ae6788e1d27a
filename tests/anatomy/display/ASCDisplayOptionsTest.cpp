/*
 * Checks that the parameters of the display options and the rules in their style sheets stay in
 * step in both directions. Setting a parameter rewrites its rule, and editing a rule through its
 * sheet sets the parameter, without one direction setting off the other again. Further tests cover
 * saving, copying, comparing and refusing values, and the number of signals sent per change. Many
 * of them let a signal's receiver edit, remove or delete the very objects that are sending, so the
 * order of connecting and changing matters there.
 */
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/DefaultStyleSheets.h"
#include "anatomy/display/DisplayOptionsWatch.h"
#include "anatomy/structures/GenericASC.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ParameterNames.h"
#include "host/core/PropertiesIO.h"
#include "host/lib/data/DataComponentList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

namespace
{
using ImageDisplayMode = ASCDisplayOptions::ImageDisplayMode;
using GraphRenderMode = ASCDisplayOptions::GraphRenderMode;
using Texts = std::vector<std::pair<std::string, std::string>>;

// Lookups go by the exact name. getOrAppendStyleSheet makes a new sheet for a name it does not
// find, so a misspelt one would edit a fresh sheet and leave the default one alone.
const std::string defaultValues = "Default Values";
const std::string selection = "Kestrion System Selection behavior";

// The saved text of a parameter, as files and the options panel see it.
std::string saved(const ASCDisplayOptions& options, const std::string& key)
{
	Properties properties;
	options.configuration(&properties);
	return properties.paramText(key).value_or("<absent>");
}

// Looks at the first sheet of that name only and gives null both for a missing sheet and for a
// missing rule. The pointer leads into the options' own list, so use it before the sheets change
// again.
const StyleSheet::StyleRule* findRule(const ASCDisplayOptions& options, const std::string& sheet, const std::string& selector)
{
	for (const StyleSheet& s : options.styleSheets())
		if (s.name.value() == sheet)
		{
			for (const StyleSheet::StyleRule& rule : s.styleRules())
				if (rule.selector().str() == selector)
					return &rule;
			return nullptr;
		}
	return nullptr;
}

// The two markers keep a missing rule (or sheet) apart from a rule that does not declare the name,
// so a failed comparison shows which of them happened.
std::string declared(const ASCDisplayOptions& options, const std::string& sheet, const std::string& selector,
	const std::string& name)
{
	const StyleSheet::StyleRule* rule = findRule(options, sheet, selector);
	if (!rule)
		return "<no rule>";
	return rule->declaration().paramText(name).value_or("<absent>");
}

// Edits a rule the way the inspector or another algorithm does: through the sheet, whose change
// reaches the options.
void edit(ASCDisplayOptions& options, const std::string& sheet, const std::string& selector,
	const std::function<void(Properties&)>& change)
{
	// The selector text must be one that parse accepts, because its result is dereferenced at
	// once.
	options.getOrAppendStyleSheet(sheet)->appendOrModify(*Selector::parse(selector), change);
}

std::vector<std::string> sheetNames(const ASCDisplayOptions& options)
{
	std::vector<std::string> names;
	for (const StyleSheet& sheet : options.styleSheets())
		names.push_back(sheet.name.value());
	return names;
}

// Saves the options and keeps just the StyleSheets blocks, in their order, so that two options can
// be compared by their sheets while their parameters differ.
Properties sheetsOf(const ASCDisplayOptions& options)
{
	Properties properties;
	options.configuration(&properties);
	Properties sheets;
	for (const Properties* block : properties.subPropertiesAll("StyleSheets"))
		*sheets.addSubProperties("StyleSheets") = *block;
	return sheets;
}

// The counter is captured by reference, so it has to stay alive for as long as the signal may
// still be sent.
void countEmissions(const SignalImpl<0>& signal, int& count)
{
	signal.connect([&count] { ++count; });
}

struct OtherComponent : DataComponent<OtherComponent>
{
	std::string id() const override { return "OtherComponent"; }
	bool operator==(const OtherComponent&) const { return true; }
};

// Adds nothing and inherits the id, so it differs from its base in type alone. This shows that
// assign compares the exact type and accepts neither an equal id nor a derived class.
struct DerivedOptions : ASCDisplayOptions
{
};
}

TEST(ASCDisplayOptions, ParametersWithLabelsDefaultsAndValues)
{
	struct Expected
	{
		std::string key, value, defaultValue, label;
		std::map<std::string, std::string> attributes;
		std::uint32_t type;
	};
	// "graphRenderMode" keeps its default but holds what the default "Graphs" rule says.
	const std::vector<Expected> table = {
		{"meshRenderMode", "0", "0", "Mesh render mode",
			{{"values", "Surface, Surface and Wireframe, Wireframe, Intersection"}}, 8},
		{"meshMaterialMode", "0", "0", "Mesh material mode",
			{{"values", "Uniform, Color, Texture, Shader, Face Label, Vertex Label"}}, 8},
		{"drawMeshCrossSections", "false", "false", "Draw mesh cross sections", {}, 0},
		{"meshAlpha", "1", "1", "Default alpha", {{"min", "0.000000"}, {"max", "1.000000"}, {"step", "0.1"}}, 0},
		{"showLabels", "false", "false", "", {}, 0},
		{"showDebugLabels", "false", "false", "", {}, 0},
		{"showImages", "0", "0", "Show images", {{"values", "None, Focus, All, Other"}}, 8},
		{"showSplines", "true", "true", "Show splines", {}, 0},
		{"showPointclouds", "true", "true", "Show point clouds", {}, 0},
		{"pointcloudMaterialMode", "0", "0", "Point cloud material mode",
			{{"values", "Uniform, Texture, Color, Label"}}, 8},
		{"showPlanes", "false", "false", "Show planes", {}, 0},
		{"graphRenderMode", "2", "1", "Graph render mode", {{"values", "None, CurveEdges, DiameterEdges, Other"}}, 8},
	};

	const ASCDisplayOptions options;
	EXPECT_EQ(options.id(), "ASCDisplayOptions");
	std::vector<std::string> expectedKeys = {"StyleSheets"};
	for (const Expected& row : table)
		expectedKeys.push_back(row.key);
	// The names are compared as a sequence, so their order is fixed too, with the sheets before
	// the parameters in the table.
	EXPECT_EQ(Testing::parameterNames(options), expectedKeys);

	Properties properties;
	options.configuration(&properties);
	for (const Expected& row : table)
	{
		SCOPED_TRACE(row.key);
		EXPECT_EQ(properties.paramText(row.key), row.value);
		EXPECT_EQ(properties.paramDefaultText(row.key), row.defaultValue);
		std::map<std::string, std::string> attributes = row.attributes;
		// An empty label in the table means that the attribute must be missing altogether, not
		// that it is present with an empty text.
		if (!row.label.empty())
			attributes["label"] = row.label;
		EXPECT_EQ(properties.paramAttributes(row.key), attributes);
		EXPECT_EQ(properties.paramType(row.key), row.type);
	}
	// The version is written with the saved block but is not among the parameter names checked
	// above.
	EXPECT_EQ(properties.paramText("version"), "1.0");
	EXPECT_EQ(properties.paramAttributes("version"), (std::map<std::string, std::string>{{"hidden", "true"}}));
	EXPECT_EQ(properties.subPropertiesAll("StyleSheets").size(), 5u);
	EXPECT_EQ(sheetNames(options), (std::vector<std::string>{"Default Values", "Kestrion System Selection behavior",
									   "Kestrion System Hidden Attributes", "Kestrion System Projective visualization",
									   "Kestrion System Default Anatomy Colors"}));

	// The constructor's sync leaves every sheet as the defaults build them.
	Properties defaults;
	for (const StyleSheet& sheet : defaultStyleSheets())
	{
		Properties* block = defaults.addSubProperties("StyleSheets");
		sheet.configuration(block);
		// Named after the sheet has written itself, so that the block ends up with the name it has
		// in the options' own save, whatever configuration left there.
		block->setName("StyleSheets");
	}
	EXPECT_EQ(sheetsOf(options), defaults);
}

TEST(ASCDisplayOptions, FreshOptionsKeepTheGraphCirclesThroughCopiesAndFiles)
{
	const ASCDisplayOptions fresh;
	// The value and its default differ on purpose of this check: the default "Graphs" rule shows
	// the circles, and the constructor's sync takes DiameterEdges from it. A copy or a load that
	// fell back to CurveEdges would write "false" into the circle visibility and so change the
	// drawing.
	EXPECT_EQ(fresh.graphRenderMode.value(), GraphRenderMode::DiameterEdges);
	EXPECT_EQ(fresh.graphRenderMode.defaultValue(), GraphRenderMode::CurveEdges);

	// Four ways of reproducing the options are compared with the fresh ones: clone, copy
	// constructor, configure from memory, and configure after a round trip through JSON text.
	std::unique_ptr<DataComponentBase> cloned = fresh.clone();
	const ASCDisplayOptions copied(fresh);

	Properties properties;
	fresh.configuration(&properties);
	ASCDisplayOptions reloaded;
	reloaded.configure(&properties);

	const auto json = PropertiesIO::saveToString(properties);
	ASSERT_TRUE(json);
	const auto loadedProperties = PropertiesIO::loadFromString(*json);
	ASSERT_TRUE(loadedProperties);
	ASCDisplayOptions fromJson;
	fromJson.configure(loadedProperties.get());

	const auto* clone = dynamic_cast<const ASCDisplayOptions*>(cloned.get());
	ASSERT_NE(clone, nullptr);
	for (const ASCDisplayOptions* options : std::vector<const ASCDisplayOptions*>{&fresh, clone, &copied, &reloaded, &fromJson})
	{
		EXPECT_EQ(declared(*options, defaultValues, "Graphs", "visibility_circle_visualization"), "true");
		EXPECT_EQ(options->graphRenderMode.value(), GraphRenderMode::DiameterEdges);
		EXPECT_EQ(sheetsOf(*options), sheetsOf(fresh));
	}

	// Known limit: a file written with CurveEdges next to an unchanged "Graphs" rule still turns
	// the circles off, as its parameter is applied after its sheets.
	Properties older = properties;
	// The value 1 is CurveEdges, while the sheets copied along still hold the circle visibility
	// "true". The parameter wins because it comes last.
	older.setParam("graphRenderMode", 1);
	ASCDisplayOptions fromOlder;
	fromOlder.configure(&older);
	EXPECT_EQ(declared(fromOlder, defaultValues, "Graphs", "visibility_circle_visualization"), "false");
}

TEST(ASCDisplayOptions, ParametersRewriteTheirRules)
{
	struct Written
	{
		// Names a place in the sheets and the texts expected there after the parameter was set.
		// Declarations that are not listed are not checked.
		std::string sheet, selector;
		Texts declarations;
	};
	struct Case
	{
		std::string what;
		std::function<void(ASCDisplayOptions&)> set;
		std::vector<Written> expected;
	};
	// The render mode is split into two flags: Surface gives true and false, SurfaceAndWireframe
	// true and true, Wireframe false and true, Intersection false and false.
	const auto meshes = [](const char* surface, const char* wireframe) {
		return Written{defaultValues, "Meshes", {{"visibility_surface", surface}, {"visibility_wireframe", wireframe}}};
	};
	const auto material = [](const char* text) {
		return Written{defaultValues, "Meshes", {{"material_mode", text}}};
	};
	const auto pointMaterial = [](const char* text) {
		return Written{defaultValues, "PointClouds", {{"material_mode", text}}};
	};
	// This mode is spread over two sheets: the general rule is in the default values, the one for
	// focused images in the selection sheet. Focus therefore means "false" in the first and "true"
	// in the second.
	const auto images = [](const char* all, const char* focus) {
		return std::vector<Written>{
			{defaultValues, "Images", {{"visibility", all}}}, {selection, "Images:focus", {{"visibility", focus}}}};
	};
	// Points and lines go together in the three modes tested; the circle flag alone separates
	// CurveEdges from DiameterEdges.
	const auto graphs = [](const char* point, const char* line, const char* circle) {
		return Written{defaultValues, "Graphs",
			{{"visibility_point", point}, {"visibility_line", line}, {"visibility_circle_visualization", circle}}};
	};
	// Cases that aim at the value fresh options already have first step away from it, so that
	// there is a change to write. "render surface" goes through Wireframe, for example, and
	// "graphs diameters" through None. "graphs curves" needs no such step: CurveEdges is the
	// default value, but fresh options hold DiameterEdges.
	const std::vector<Case> cases = {
		{"render surface", [](auto& o) { o.meshRenderMode = GlMesh::Wireframe; o.meshRenderMode = GlMesh::Surface; },
			{meshes("true", "false")}},
		{"render both", [](auto& o) { o.meshRenderMode = GlMesh::SurfaceAndWireframe; }, {meshes("true", "true")}},
		{"render wireframe", [](auto& o) { o.meshRenderMode = GlMesh::Wireframe; }, {meshes("false", "true")}},
		{"render intersection", [](auto& o) { o.meshRenderMode = GlMesh::Intersection; }, {meshes("false", "false")}},
		{"material uniform", [](auto& o) { o.meshMaterialMode = GlMesh::Shader; o.meshMaterialMode = GlMesh::Uniform; },
			{material("uniform")}},
		{"material color", [](auto& o) { o.meshMaterialMode = GlMesh::Color; }, {material("color")}},
		{"material texture", [](auto& o) { o.meshMaterialMode = GlMesh::Texture; }, {material("texture")}},
		{"material shader", [](auto& o) { o.meshMaterialMode = GlMesh::Shader; }, {material("shader")}},
		{"material face", [](auto& o) { o.meshMaterialMode = GlMesh::FaceLabel; }, {material("face_label")}},
		{"material vertex", [](auto& o) { o.meshMaterialMode = GlMesh::VertexLabel; }, {material("vertex_label")}},
		{"cross sections", [](auto& o) { o.drawMeshCrossSections = true; },
			{{defaultValues, "Meshes", {{"visibility_cross_section", "true"}}}}},
		{"alpha", [](auto& o) { o.meshAlpha = 0.5; }, {{defaultValues, "*", {{"alpha", "0.5"}}}}},
		{"labels", [](auto& o) { o.showLabels = true; }, {{defaultValues, "Keypoints", {{"show_label_text", "true"}}}}},
		{"debug labels", [](auto& o) { o.showDebugLabels = true; },
			{{defaultValues, "Keypoints", {{"show_label_text_debug", "true"}}}}},
		{"images focus", [](auto& o) { o.showImages = ImageDisplayMode::Focus; }, images("false", "true")},
		{"images all", [](auto& o) { o.showImages = ImageDisplayMode::All; }, images("true", "true")},
		{"images none", [](auto& o) { o.showImages = ImageDisplayMode::All; o.showImages = ImageDisplayMode::None; },
			images("false", "false")},
		{"splines", [](auto& o) { o.showSplines = false; }, {{defaultValues, "Splines", {{"visibility", "false"}}}}},
		{"point clouds", [](auto& o) { o.showPointclouds = false; },
			{{defaultValues, "PointClouds", {{"visibility", "false"}}}}},
		{"cloud uniform", [](auto& o) { o.pointcloudMaterialMode = GlPointCloud::Label; o.pointcloudMaterialMode = GlPointCloud::Uniform; },
			{pointMaterial("uniform")}},
		{"cloud texture", [](auto& o) { o.pointcloudMaterialMode = GlPointCloud::Texture; }, {pointMaterial("texture")}},
		{"cloud color", [](auto& o) { o.pointcloudMaterialMode = GlPointCloud::Color; }, {pointMaterial("color")}},
		{"cloud label", [](auto& o) { o.pointcloudMaterialMode = GlPointCloud::Label; }, {pointMaterial("label")}},
		{"planes", [](auto& o) { o.showPlanes = true; }, {{defaultValues, "Planes", {{"visibility", "true"}}}}},
		{"graphs none", [](auto& o) { o.graphRenderMode = GraphRenderMode::None; }, {graphs("false", "false", "false")}},
		{"graphs curves", [](auto& o) { o.graphRenderMode = GraphRenderMode::CurveEdges; }, {graphs("true", "true", "false")}},
		{"graphs diameters", [](auto& o) { o.graphRenderMode = GraphRenderMode::None; o.graphRenderMode = GraphRenderMode::DiameterEdges; },
			{graphs("true", "true", "true")}},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		ASCDisplayOptions options;
		int sheetChanges = 0;
		// Connected after construction, so the constructor's own sync is not counted and the
		// emissions come from the case alone.
		countEmissions(options.styleSheets().signalValueChanged, sheetChanges);
		c.set(options);
		// Other listeners of the sheets hear the rewrite.
		EXPECT_GE(sheetChanges, 1);
		for (const Written& written : c.expected)
			for (const auto& [name, text] : written.declarations)
				EXPECT_EQ(declared(options, written.sheet, written.selector, name), text) << name;
		// The rewrite has to find and change the existing sheets; a sixth one would mean that it
		// had appended instead.
		EXPECT_EQ(options.styleSheets().size(), 5u);
	}
}

TEST(ASCDisplayOptions, RewritesDoNotEchoIntoParameters)
{
	// "showImages" writes two rules; a sync between them would see a mix (Other or Focus).
	ASCDisplayOptions options;
	int parameterChanges = 0;
	// The sheet list is left out because its signal is expected during a rewrite. What is counted
	// is showImages itself and any parameter that a sync would wrongly touch.
	for (const ParameterBase* parameter : options.parameters())
		if (parameter->name() != "StyleSheets")
			countEmissions(parameter->signalValueChanged, parameterChanges);
	// All needs "true" in both rules. With one of them written, the pair would read as Other
	// (general rule only) or as Focus (focus rule only), and taking that over would add a second
	// emission to the one expected.
	options.showImages = ImageDisplayMode::All;
	EXPECT_EQ(parameterChanges, 1);
	options.showImages = ImageDisplayMode::None;
	EXPECT_EQ(parameterChanges, 2);
	EXPECT_EQ(options.showImages.value(), ImageDisplayMode::None);
}

TEST(ASCDisplayOptions, OtherModesWriteNothing)
{
	ASCDisplayOptions options;
	// Starts from All so that the step to Other is a real change of the parameter, with rules that
	// would visibly differ if they were reset.
	options.showImages = ImageDisplayMode::All;
	const Properties before = sheetsOf(options);
	int sheetChanges = 0;
	countEmissions(options.styleSheets().signalValueChanged, sheetChanges);
	options.showImages = ImageDisplayMode::Other;
	EXPECT_EQ(sheetChanges, 0);
	EXPECT_EQ(sheetsOf(options), before);

	// Other writes no graph declaration, but a missing sheet and rule are still made.
	options.removeStyleSheetsByName(defaultValues);
	options.graphRenderMode = GraphRenderMode::Other;
	// A sheet made again goes to the end of the list and not back to its first place.
	ASSERT_EQ(sheetNames(options).back(), defaultValues);
	const StyleSheet& recreated = options.styleSheets()[options.styleSheets().size() - 1];
	// It is not filled with the default rules either. It holds the one rule that belongs to the
	// parameter just set, here without a declaration.
	ASSERT_EQ(recreated.styleRules().size(), 1u);
	EXPECT_EQ(recreated.styleRules()[0].selector().str(), "Graphs");
	EXPECT_EQ(recreated.styleRules()[0].declaration().numParams(), 0u);
}

TEST(ASCDisplayOptions, RulesSyncIntoParameters)
{
	struct Case
	{
		// Each case edits rules and then compares saved parameter texts, where modes appear as
		// numbers. ruleTexts is filled in where the rule itself must also be checked afterwards,
		// either for staying as written or for being rewritten.
		std::string what;
		std::function<void(ASCDisplayOptions&)> change;
		Texts parameters;  // saved parameter texts afterwards
		std::vector<std::pair<std::string, std::string>> ruleTexts = {};  // (selector/name, text) in "Default Values"
	};
	// The outer closure copies its arguments, because it is stored in the table and run later,
	// when the argument objects are gone. The inner one may refer to them, as edit runs it before
	// returning.
	const auto set = [](const std::string& sheet, const std::string& selector, Texts declarations) {
		return [=](ASCDisplayOptions& o) {
			edit(o, sheet, selector, [&](Properties& p) {
				for (const auto& [name, text] : declarations)
					p.setParamText(name, text);
			});
		};
	};
	// Values that cannot be used leave the parameter alone: "nan", "1.5" and the relative "-75%"
	// all keep meshAlpha at 1, and "glossy" keeps the material at 0. Combinations that can be read
	// but fit no mode give Other, such as hidden lines with visible points and circles
	// (graphRenderMode 3), and the rule keeps its text. Capitals are accepted in both material
	// modes, but "Face_Label" stays in the mesh rule as typed while "COLOR" in the cloud rule is
	// rewritten to "color".
	const std::vector<Case> cases = {
		{"alpha", set(defaultValues, "*", {{"alpha", "0.25"}}), {{"meshAlpha", "0.25"}}},
		{"alpha nan", set(defaultValues, "*", {{"alpha", "nan"}}), {{"meshAlpha", "1"}}},
		{"alpha above 1", set(defaultValues, "*", {{"alpha", "1.5"}}), {{"meshAlpha", "1"}}},
		{"alpha relative", set(defaultValues, "*", {{"alpha", "-75%"}}), {{"meshAlpha", "1"}}},
		{"render both", set(defaultValues, "Meshes", {{"visibility_wireframe", "true"}}), {{"meshRenderMode", "1"}}},
		{"render wireframe", set(defaultValues, "Meshes", {{"visibility_surface", "0"}, {"visibility_wireframe", "1"}}),
			{{"meshRenderMode", "2"}}},
		{"render intersection", set(defaultValues, "Meshes", {{"visibility_surface", "false"}}), {{"meshRenderMode", "3"}}},
		{"render half known",
			[](auto& o) {
				edit(o, defaultValues, "Meshes", [](Properties& p) {
					// With one flag removed the pair is incomplete. The remaining "false" could
					// mean Wireframe or Intersection, so the mode stays at 0 (Surface).
					p.removeParam("visibility_wireframe");
					p.setParam("visibility_surface", false);
				});
			},
			{{"meshRenderMode", "0"}}},
		{"cross sections", set(defaultValues, "Meshes", {{"visibility_cross_section", "true"}}),
			{{"drawMeshCrossSections", "true"}}},
		{"mesh material in capitals", set(defaultValues, "Meshes", {{"material_mode", "Face_Label"}}),
			{{"meshMaterialMode", "4"}}, {{"Meshes/material_mode", "Face_Label"}}},
		{"mesh material unknown", set(defaultValues, "Meshes", {{"material_mode", "glossy"}}), {{"meshMaterialMode", "0"}}},
		{"planes", set(defaultValues, "Planes", {{"visibility", "true"}}), {{"showPlanes", "true"}}},
		{"labels", set(defaultValues, "Keypoints", {{"show_label_text", "true"}, {"show_label_text_debug", "true"}}),
			{{"showLabels", "true"}, {"showDebugLabels", "true"}}},
		{"images all only", set(defaultValues, "Images", {{"visibility", "true"}}), {{"showImages", "3"}}},
		{"images focus only", set(selection, "Images:focus", {{"visibility", "true"}}), {{"showImages", "1"}}},
		{"images both",
			[&](auto& o) {
				set(defaultValues, "Images", {{"visibility", "true"}})(o);
				set(selection, "Images:focus", {{"visibility", "true"}})(o);
			},
			{{"showImages", "2"}}},
		{"images unreadable", set(selection, "Images:focus", {{"visibility", "perhaps"}}), {{"showImages", "0"}}},
		{"splines", set(defaultValues, "Splines", {{"visibility", "false"}}), {{"showSplines", "false"}}},
		{"point clouds", set(defaultValues, "PointClouds", {{"visibility", "false"}}), {{"showPointclouds", "false"}}},
		{"cloud material in capitals", set(defaultValues, "PointClouds", {{"material_mode", "COLOR"}}),
			{{"pointcloudMaterialMode", "2"}}, {{"PointClouds/material_mode", "color"}}},
		{"cloud texture", set(defaultValues, "PointClouds", {{"material_mode", "Texture"}}),
			{{"pointcloudMaterialMode", "1"}}, {{"PointClouds/material_mode", "texture"}}},
		{"cloud label", set(defaultValues, "PointClouds", {{"material_mode", "label"}}), {{"pointcloudMaterialMode", "3"}}},
		{"graphs none",
			set(defaultValues, "Graphs",
				{{"visibility_point", "false"}, {"visibility_line", "false"}, {"visibility_circle_visualization", "false"}}),
			{{"graphRenderMode", "0"}}},
		{"graphs curves", set(defaultValues, "Graphs", {{"visibility_circle_visualization", "false"}}),
			{{"graphRenderMode", "1"}}},
		{"graphs other", set(defaultValues, "Graphs", {{"visibility_line", "false"}}), {{"graphRenderMode", "3"}},
			{{"Graphs/visibility_line", "false"}}},
		{"graphs unreadable", set(defaultValues, "Graphs", {{"visibility_point", "maybe"}}), {{"graphRenderMode", "2"}}},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		ASCDisplayOptions options;
		c.change(options);
		for (const auto& [key, text] : c.parameters)
			EXPECT_EQ(saved(options, key), text) << key;
		for (const auto& [path, text] : c.ruleTexts)
		{
			// Splits at the first slash: "Meshes/material_mode" gives the selector "Meshes" and
			// the declaration "material_mode".
			const std::size_t slash = path.find('/');
			EXPECT_EQ(declared(options, defaultValues, path.substr(0, slash), path.substr(slash + 1)), text) << path;
		}
	}
}

TEST(ASCDisplayOptions, AParameterAReceiverSetsWhileTheSyncSetsItReachesItsRule)
{
	// A receiver of the value read from a rule sets another one: the rule must say that one too,
	// or panel and drawing disagree.
	ASCDisplayOptions options;
	// The receiver sets the same parameter from within its own signal. The condition ends the
	// recursion: the nested call sees false and does nothing more.
	options.showPlanes.signalValueChanged.connect([&options] {
		if (options.showPlanes.value())
			options.showPlanes = false;
	});
	options.meshAlpha.signalValueChanged.connect([&options] {
		if (options.meshAlpha.value() < 0.5)
			options.meshAlpha = 0.5;
	});
	// The rule says true, the sync sets showPlanes to true, and the receiver turns it back to
	// false while that sync is still running. The rule has to end at "false" as well.
	edit(options, defaultValues, "Planes", [](Properties& p) { p.setParam("visibility", true); });
	// The same path with a number: 0.2 is below the receiver's limit, so it is raised to 0.5, and
	// this must be written back into the "*" rule.
	edit(options, defaultValues, "*", [](Properties& p) { p.setParam("alpha", 0.2); });
	EXPECT_FALSE(options.showPlanes.value());
	EXPECT_EQ(declared(options, defaultValues, "Planes", "visibility"), "false");
	EXPECT_DOUBLE_EQ(options.meshAlpha.value(), 0.5);
	EXPECT_EQ(declared(options, defaultValues, "*", "alpha"), "0.5");
}

TEST(ASCDisplayOptions, ARuleAReceiverEditsWhileAParameterIsWrittenReachesItsParameter)
{
	// A receiver of the change of one sheet, made by a parameter, edits another sheet: the
	// parameters must follow that rule too.
	ASCDisplayOptions options;
	bool edited = false;
	// The exchange lets the receiver edit once. The flag is set before the edit starts, so signals
	// caused by that edit cannot start another one.
	options.getOrAppendStyleSheet(defaultValues)->signalParametersChanged.connect([&] {
		if (!std::exchange(edited, true))
			edit(options, selection, "Images:focus", [](Properties& p) { p.setParam("visibility", true); });
	});
	// Writing alpha into "Default Values" triggers the receiver, which edits the selection sheet
	// in the middle of that write. The sync held off during a parameter's own rewrite must
	// therefore be made up for afterwards, or showImages would stay at None.
	options.meshAlpha = 0.2;
	EXPECT_EQ(declared(options, selection, "Images:focus", "visibility"), "true");
	EXPECT_EQ(options.showImages.value(), ImageDisplayMode::Focus);
	// The late sync must not undo the value that started it all.
	EXPECT_DOUBLE_EQ(options.meshAlpha.value(), 0.2);
	EXPECT_EQ(declared(options, defaultValues, "*", "alpha"), "0.2");
}

TEST(ASCDisplayOptions, SyncNeedsBothSheetsAndReadsDisabledOnes)
{
	ASCDisplayOptions options;
	options.removeStyleSheetsByName(selection);
	edit(options, defaultValues, "Planes", [](Properties& p) { p.setParam("visibility", true); });
	// The Planes rule lives in the sheet that is still there, yet its parameter does not follow:
	// without the selection sheet no sync takes place.
	EXPECT_FALSE(options.showPlanes.value());

	ASCDisplayOptions withoutDefaults;
	withoutDefaults.removeStyleSheetsByName(defaultValues);
	edit(withoutDefaults, selection, "Images:focus", [](Properties& p) { p.setParam("visibility", true); });
	EXPECT_EQ(withoutDefaults.showImages.value(), ImageDisplayMode::None);
	// Setting a parameter works without its sheet. The sheet is made again at the end of the list,
	// with just the "*" rule and its alpha.
	withoutDefaults.meshAlpha = 0.5;
	ASSERT_EQ(sheetNames(withoutDefaults).back(), defaultValues);
	const StyleSheet& recreated = withoutDefaults.styleSheets()[withoutDefaults.styleSheets().size() - 1];
	ASSERT_EQ(recreated.styleRules().size(), 1u);
	EXPECT_EQ(recreated.styleRules()[0].selector().str(), "*");
	EXPECT_EQ(recreated.styleRules()[0].declaration().paramNames(), std::vector<std::string>{"alpha"});
	// Both sheets exist again and the focus rule says true, but the new sheet has no "Images"
	// rule, and showImages keeps its value.
	EXPECT_EQ(withoutDefaults.showImages.value(), ImageDisplayMode::None);

	// A disabled sheet gives no rules to drawing but still feeds the parameters.
	ASCDisplayOptions disabled;
	const std::size_t allRules = disabled.allStyles().size();
	disabled.getOrAppendStyleSheet(defaultValues)->enabled = false;
	// The default values contribute 8 rules to drawing, and disabling their sheet takes exactly
	// these away.
	EXPECT_EQ(disabled.allStyles().size(), allRules - 8);
	edit(disabled, defaultValues, "Planes", [](Properties& p) { p.setParam("visibility", true); });
	EXPECT_TRUE(disabled.showPlanes.value());
}

TEST(ASCDisplayOptions, SheetListOperationsEmitOncePerChange)
{
	ASCDisplayOptions options;
	int changes = 0;
	countEmissions(options.styleSheets().signalValueChanged, changes);

	StyleSheet& present = *options.getOrAppendStyleSheet(selection);
	EXPECT_EQ(&present, &options.styleSheets()[1]);
	// Asking for a sheet that exists hands out the one in the list and must not count as a change.
	EXPECT_EQ(changes, 0);

	options.addStyleSheet(StyleSheet("extra"));
	options.getOrAppendStyleSheet("other")->enabled = false;
	options.addStyleSheet(StyleSheet("extra"));
	EXPECT_EQ(changes, 4);  // two additions, one creation, one edit
	// The five default sheets take the places 0 to 4, the first "extra" 5, "other" 6 and the
	// second "extra" 7. Sheets of the same name may stand side by side.
	EXPECT_FALSE(options.styleSheets()[6].enabled.value());

	options.removeStyleSheetsByName("missing");
	EXPECT_EQ(changes, 4);
	// Removes both sheets of that name with one emission each, which takes the count from 4 to 6.
	options.removeStyleSheetsByName("extra");
	EXPECT_EQ(changes, 6);
	EXPECT_EQ(sheetNames(options),
		(std::vector<std::string>{"Default Values", "Kestrion System Selection behavior", "Kestrion System Hidden Attributes",
			"Kestrion System Projective visualization", "Kestrion System Default Anatomy Colors", "other"}));

	// The sheets that moved down still reach the options.
	options.getOrAppendStyleSheet("other")->enabled = true;
	// "other" has moved from place 6 to 5. One emission, neither none nor two, shows that its link
	// to the options survived the move without being doubled.
	EXPECT_EQ(changes, 7);
}

TEST(ASCDisplayOptions, ARemovalEndsWhereAReceiverDeletesTheCollection)
{
	auto collection = std::make_unique<GenericASC>();
	// The collection owns the options, so this pointer is dead once the receiver has run. The
	// checks at the end therefore look at the collection pointer and the counter alone.
	ASCDisplayOptions* options = collection->components().getOrCreate<ASCDisplayOptions>();
	// Two sheets of the same name are needed, so that the removal still has work left when the
	// first one is announced.
	options->addStyleSheet(StyleSheet("extra"));
	options->addStyleSheet(StyleSheet("extra"));
	int removals = 0;
	options->styleSheets().signalValueChanged.connect([&] {
		++removals;
		collection.reset();
	});
	options->removeStyleSheetsByName("extra");
	EXPECT_FALSE(collection);
	// The first announcement destroys the options and the list being walked. A second count would
	// mean that the loop had gone on in deleted memory.
	EXPECT_EQ(removals, 1);
}

TEST(ASCDisplayOptions, ChangesEndWhereAReceiverOfTheSheetsDeletesTheCollection)
{
	// Hidden splines make the sync write their rule back, announced while the sync runs.
	ASCDisplayOptions source;
	source.showPlanes = true;
	source.showSplines = false;
	Properties saved;
	source.configuration(&saved);
	struct Change
	{
		const char* what;
		// The sheet is removed before the receiver is connected, so that the removal itself does
		// not already delete the collection.
		bool withoutDefaultValues;
		std::function<void(ASCDisplayOptions&)> apply;
	};
	// Each change has steps left when the first announcement arrives: a second rule to write, a
	// sheet to fill after making it, or parameters to load after the sheets. All of these must
	// stop once the options are gone.
	const Change changes[] = {
		{"images shown, two rules", false, [](ASCDisplayOptions& o) { o.showImages = ImageDisplayMode::All; }},
		{"alpha without its sheet", true, [](ASCDisplayOptions& o) { o.meshAlpha = 0.5; }},
		{"configured from a file", false, [&saved](ASCDisplayOptions& o) { o.configure(&saved); }},
	};
	for (const Change& change : changes)
	{
		SCOPED_TRACE(change.what);
		auto collection = std::make_unique<GenericASC>();
		ASCDisplayOptions* options = collection->components().getOrCreate<ASCDisplayOptions>();
		if (change.withoutDefaultValues)
			options->removeStyleSheetsByName(defaultValues);
		std::string alphaSeen;
		options->styleSheets().signalValueChanged.connect([&] {
			// Has to be read before the reset, because the options go away together with the
			// collection. The text is kept outside the receiver so that it can be checked later.
			alphaSeen = declared(*options, defaultValues, "*", "alpha");
			collection.reset();
		});
		change.apply(*options);
		EXPECT_FALSE(collection);
		if (change.withoutDefaultValues)
		{
			// The sheet made again was announced with its rule.
			EXPECT_EQ(alphaSeen, "0.5");
		}
	}
}

TEST(ASCDisplayOptions, AWatchWhoseNewOptionsDeleteTheCollectionFollowsNothing)
{
	// A watch makes the options a collection lacks; a receiver of that deletes the collection.
	auto collection = std::make_unique<GenericASC>();
	collection->components().remove<ASCDisplayOptions>();
	ASSERT_EQ(collection->components().get<ASCDisplayOptions>(), nullptr);
	// Connected after the options were taken out, since that removal could otherwise set off the
	// reset too early. The receiver thus first runs when the watch adds new options.
	const auto connection = collection->components().signalChanged.connect([&] { collection.reset(); });
	int changes = 0;
	// The collection disappears while this constructor is still running, so the watch may not
	// touch its reference to it again after adding the options.
	const DisplayOptionsWatch watch(*collection, [&] { ++changes; });
	EXPECT_EQ(collection, nullptr);
	EXPECT_EQ(watch.options(), nullptr);
	// A watch without options must hold no connections either, and its callback must not have run.
	EXPECT_EQ(watch.connectionCount(), 0u);
	EXPECT_EQ(changes, 0);
}

TEST(ASCDisplayOptions, ConfigureReplacesSheetsThenParametersAndEmitsOnce)
{
	ASCDisplayOptions source;
	source.addStyleSheet(StyleSheet("user"));
	source.meshAlpha = 0.3;
	source.showLabels = true;
	source.showImages = ImageDisplayMode::Focus;
	Properties properties;
	source.configuration(&properties);

	ASCDisplayOptions target;
	int emissions = 0;
	// Listens to the options as a whole and not to single parameters: replacing the sheets and
	// loading several parameters has to arrive here as one change.
	countEmissions(target.signalParametersChanged, emissions);
	target.configure(&properties);
	EXPECT_EQ(emissions, 1);
	Properties reread;
	target.configuration(&reread);
	// Compares the complete saved blocks, so the sheets, including "user", and all saved
	// parameters must have come across unchanged.
	EXPECT_EQ(reread, properties);

	// Null still announces; a block without sheets keeps them and takes the parameters it holds.
	target.configure(nullptr);
	EXPECT_EQ(emissions, 2);
	Properties parametersOnly;
	parametersOnly.setParam("showPlanes", true);
	// A different version number does not keep the rest of the block from being read.
	parametersOnly.setParam("version", std::string("9.9"));
	target.configure(&parametersOnly);
	EXPECT_EQ(emissions, 3);
	EXPECT_EQ(sheetNames(target).back(), "user");
	EXPECT_TRUE(target.showPlanes.value());
	// Parameters that the block does not mention keep their value and are not reset to the
	// default, which would be 1 here.
	EXPECT_DOUBLE_EQ(target.meshAlpha.value(), 0.3);
	EXPECT_EQ(declared(target, defaultValues, "Planes", "visibility"), "true");
}

TEST(ASCDisplayOptions, BadValuesAreRefusedAndNothingIsLost)
{
	// Must exist before the first refused value, because the list at the end is compared as a
	// whole.
	Log::ScopedCapture capture;
	ASCDisplayOptions options;
	// Set away from the default first, so that a refused value can be told apart from a reset to
	// 1.
	options.meshAlpha = 0.4;
	options.meshAlpha = std::numeric_limits<double>::quiet_NaN();
	EXPECT_DOUBLE_EQ(options.meshAlpha.value(), 0.4);
	options.meshAlpha = 1.5;
	EXPECT_DOUBLE_EQ(options.meshAlpha.value(), 0.4);
	EXPECT_EQ(declared(options, defaultValues, "*", "alpha"), "0.4");

	Properties file;
	file.setParam("meshRenderMode", 7);
	file.setParam("pointcloudMaterialMode", -1);
	// Five is out of range for the other modes here but valid for this one, whose values run from
	// 0 to 5. It loads as VertexLabel and causes no warning.
	file.setParam("meshMaterialMode", 5);
	// Beyond int: these used to pass the guard and load as values the enumerations have not.
	file.setParamText("showImages", "2147483648");
	// This is 2 to the power of 32. Cut down to 32 bits it would become 0, which is the valid mode
	// None, so the range has to be checked before the number is narrowed.
	file.setParamText("graphRenderMode", "4294967296");
	// Remembered instead of written out, as fresh options do not hold this parameter's default
	// value.
	const auto graphMode = options.graphRenderMode.value();
	options.configure(&file);
	EXPECT_EQ(options.meshRenderMode.value(), GlMesh::Surface);
	EXPECT_EQ(options.pointcloudMaterialMode.value(), GlPointCloud::Uniform);
	EXPECT_EQ(options.meshMaterialMode.value(), GlMesh::VertexLabel);
	EXPECT_EQ(options.showImages.value(), ASCDisplayOptions::ImageDisplayMode::None);
	EXPECT_EQ(options.graphRenderMode.value(), graphMode);

	// The two refused alphas come first, then the file's values. These follow the order of the
	// parameters and not that of the calls above, where the point cloud mode was set before
	// showImages.
	EXPECT_EQ(capture.texts(Log::Warning),
		(std::vector<std::string>{"Refusing default alpha nan: it must be a number from 0 to 1.",
			"Refusing default alpha 1.5: it must be a number from 0 to 1.",
			"Skipping parameter 'meshRenderMode': 7 is not one of its values (0 to 3).",
			"Skipping parameter 'showImages': 2147483648 is not one of its values (0 to 3).",
			"Skipping parameter 'pointcloudMaterialMode': -1 is not one of its values (0 to 3).",
			"Skipping parameter 'graphRenderMode': 4294967296 is not one of its values (0 to 3)."}));
}

TEST(ASCDisplayOptions, EqualityIgnoresLabelsAndSheets)
{
	ASCDisplayOptions a;
	ASCDisplayOptions b;
	b.showLabels = true;
	b.showDebugLabels = true;
	// The extra sheet and the labels stay in place for the whole test, so the later inequalities
	// come from the alpha and the graph mode alone.
	b.addStyleSheet(StyleSheet("only in b"));
	EXPECT_TRUE(a == b);
	EXPECT_TRUE(a.equals(b));
	EXPECT_FALSE(a.equals(OtherComponent()));

	b.meshAlpha = 0.9;
	EXPECT_FALSE(a == b);
	// Put back to the default so that the graph mode is the one difference left that counts.
	b.meshAlpha = 1.0;
	b.graphRenderMode = GraphRenderMode::CurveEdges;
	EXPECT_FALSE(a.equals(b));
}

TEST(ASCDisplayOptions, AssignTakesOnlyDisplayOptions)
{
	Log::ScopedCapture capture;
	ASCDisplayOptions options;
	options.meshAlpha = 0.7;
	const Properties before = sheetsOf(options);

	// A refused assign returns false, logs an error and leaves both parameters and sheets as they
	// were.
	EXPECT_FALSE(options.assign(OtherComponent()));
	EXPECT_FALSE(options.assign(DerivedOptions()));
	EXPECT_DOUBLE_EQ(options.meshAlpha.value(), 0.7);
	EXPECT_EQ(sheetsOf(options), before);
	// The second message names the same id twice, because the derived type inherits it; the types
	// still differ.
	EXPECT_EQ(capture.texts(Log::Error),
		(std::vector<std::string>{
			"Cannot assign data component 'OtherComponent' to 'ASCDisplayOptions': the types differ.",
			"Cannot assign data component 'ASCDisplayOptions' to 'ASCDisplayOptions': the types differ."}));

	ASCDisplayOptions other;
	other.addStyleSheet(StyleSheet("user"));
	other.showSplines = false;
	EXPECT_TRUE(options.assign(other));
	EXPECT_EQ(sheetsOf(options), sheetsOf(other));
	// The 0.7 from before is replaced by the other's value: assign takes over everything and does
	// not merge.
	EXPECT_DOUBLE_EQ(options.meshAlpha.value(), 1.0);
	EXPECT_FALSE(options.showSplines.value());

	// A collection's list assigns a second component into its first.
	GenericASC collection;
	auto* present = collection.components().get<ASCDisplayOptions>();
	ASSERT_NE(present, nullptr);
	// The result is the component already in the list. Its address stays the same, so pointers to
	// it remain valid, and the new object only supplies its values.
	EXPECT_EQ(collection.components().add(std::make_unique<ASCDisplayOptions>(other)), present);
	EXPECT_EQ(sheetNames(*present).back(), "user");
	EXPECT_FALSE(present->showSplines.value());
}

TEST(ASCDisplayOptions, ARuleAReceiverOfTheSheetListEditsReachesItsParameter)
{
	ASCDisplayOptions options;
	bool edited = false;
	// This receiver listens to the whole list, not to one sheet, and what sets it off is an edited
	// rule and not a parameter. It runs while that first edit is still being announced.
	options.styleSheets().signalValueChanged.connect([&] {
		if (!std::exchange(edited, true))
			edit(options, selection, "Images:focus", [](Properties& p) { p.setParam("visibility", true); });
	});
	edit(options, defaultValues, "Planes", [](Properties& p) { p.setParam("visibility", true); });
	EXPECT_EQ(declared(options, selection, "Images:focus", "visibility"), "true");
	// Both edits have to arrive: the nested one made by the receiver and the outer one to the
	// Planes rule.
	EXPECT_EQ(options.showImages.value(), ImageDisplayMode::Focus);
	EXPECT_TRUE(options.showPlanes.value());
}

TEST(ASCDisplayOptions, ASheetAReceiverOfItsAppendRemovesIsNotReturned)
{
	// Each receiver of the append takes the new sheet away in its own way.
	const std::vector<std::pair<std::string, std::function<void(std::unique_ptr<ASCDisplayOptions>&)>>> cases = {
		{"removes it", [](auto& options) { options->removeStyleSheetsByName("new"); }},
		{"removes every sheet",
			[](auto& options) {
				Properties none;
				// One empty entry is enough for configure to replace the sheets. A block without
				// any such entry would leave them as they are.
				none.addSubProperties("StyleSheets");
				options->configure(&none);
			}},
		{"deletes the options", [](auto& options) { options.reset(); }},
	};
	for (const auto& [name, takeAway] : cases)
	{
		SCOPED_TRACE(name);
		// Held by a unique pointer and handed to the receiver as such, so that one of the cases
		// can delete the options from inside the call.
		auto options = std::make_unique<ASCDisplayOptions>();
		bool done = false;
		options->styleSheets().signalValueChanged.connect([&] {
			// Taking the sheet away changes the list again. The flag is set first, so that the
			// receiver does not enter itself a second time.
			if (!std::exchange(done, true))
				takeAway(options);
		});
		// The sheet was appended but is gone before the call returns. Null is the right answer
		// here, since a pointer to it would already be invalid.
		EXPECT_EQ(options->getOrAppendStyleSheet("new"), nullptr);
		if (options)
		{
			EXPECT_EQ(options->findStyleSheet("new"), nullptr);
		}
	}
}

TEST(ASCDisplayOptions, AWatchWhoseNewOptionsAreTakenOutFollowsTheOptionsMadeAgain)
{
	// A watch makes the options a collection lacks; a receiver of that takes them out again, once.
	GenericASC collection;
	DataComponentList& components = collection.components();
	components.remove<ASCDisplayOptions>();
	bool takenOut = false;
	const auto connection = components.signalChanged.connect([&] {
		// Checking for the options keeps the receiver from reacting to changes that leave the list
		// without them.
		if (!takenOut && components.get<ASCDisplayOptions>())
		{
			// Set before the removal, because that also sends the signal; together with the check
			// above this limits the receiver to one removal.
			takenOut = true;
			components.remove<ASCDisplayOptions>();
		}
	});
	int changes = 0;
	// Within this constructor options are made, taken out by the receiver and made once more. The
	// watch has to end up following the second ones, as the first no longer exist.
	const DisplayOptionsWatch watch(collection, [&] { ++changes; });
	EXPECT_TRUE(takenOut);
	ASSERT_NE(components.get<ASCDisplayOptions>(), nullptr);
	EXPECT_EQ(watch.options(), components.get<ASCDisplayOptions>());
	EXPECT_EQ(changes, 0);
	// Flips whatever value is there, so this is a real change in any case. The callback proves
	// that the watch is connected to the options now in the list.
	watch.options()->showPlanes = !watch.options()->showPlanes.value();
	EXPECT_GT(changes, 0);
}
