/*
 * Checks what the update functions of AnatomicalStructureVisualiser leave on GL objects when style
 * rules, pseudo-classes and an entry's own attributes meet. The styling tests mostly put a rule
 * over the default sheets, preload a GL object with odd values, run one update and compare; a
 * preloaded value that survives shows that styling was skipped. The image tests drive a whole
 * visualiser through updateAll and through edits of the image store, then read the layers back
 * from the slices. Several tests connect a receiver that removes a component, an image or the
 * structure in mid-update, so there the receiver has to be connected before the triggering call.
 */
#include "tests/anatomy/display/visualisers/VisualiserFixtures.h"

#include "tests/support/LogCapture.h"
#include "host/lib/display/BitmapFont.h"
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/mesh/PointCloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Kestrion;
using namespace Kestrion::Testing;
using Vis = AnatomicalStructureVisualiser;

namespace
{
/// Runs an update function with a fresh collection's default sheets plus `declarations` on the
/// rule `selector`.
struct Styler
{
	// Rules are added to this collection and the update functions read its component list, so a
	// rule added between two updates counts from the second one on.
	GenericASC collection;
	// The name reaches label texts: for this owner the placeholder $$parent.describe$$ becomes
	// "Spine -> L1".
	GenericAnatomicalStructure owner{"Kestrion.Spine.L1"};
	// A state that does not hold is listed with a leading "!", not left out. A rule on
	// "Planes:focus" finds no match in this set, while one on plain "Planes" does.
	std::set<std::string> classes{"!focus", "!selected", "!any-selected", "!is2d", "!projective"};

	// A later rule on the same selector wins for the properties it sets and leaves the earlier
	// rule's other properties in force; tests that switch a value halfway rely on this.
	void rule(const std::string& selector, const std::function<void(Properties&)>& set) { addRule(collection, selector, set); }
	DataComponentList& components() { return collection.components(); }
};
}

TEST(KeypointStyling, HiddenKeepsStylingAndLabelsFollowTheirRules)
{
	// The declarations go into the sheet as a rule, the attributes belong to the single keypoint;
	// the remaining fields are the expected outcome.
	struct Case
	{
		const char* name;
		std::function<void(Properties&)> declarations;
		std::function<void(Properties&)> attributes;
		bool visible;
		bool labelVisible;
		std::string label;
	};
	// The rule decides whether a label shows, the attribute supplies its text. With debug on, the
	// attribute "x" gives way to the owner's description, a slash and the key: "Spine -> L1" + "/"
	// + "k". The placeholder is replaced when it is the whole attribute, so "at
	// $$parent.describe$$" stays literal. A shown label without an attribute is emptied, whereas a
	// label that is not shown keeps "old".
	const std::vector<Case> cases = {
		{"hidden keeps the old label", [](Properties& p) { p.setParam("visibility", false); p.setParam("show_label_text", true); },
			[](Properties& a) { a.setParamText("label", "new"); }, false, false, "old"},
		{"debug wins", [](Properties& p) { p.setParam("show_label_text", true); p.setParam("show_label_text_debug", true); },
			[](Properties& a) { a.setParamText("label", "x"); }, true, true, "Spine -> L1/k"},
		{"no label attribute", [](Properties& p) { p.setParam("show_label_text", true); }, [](Properties&) {}, true, true, ""},
		{"parent description", [](Properties& p) { p.setParam("show_label_text", true); },
			[](Properties& a) { a.setParamText("label", "$$parent.describe$$"); }, true, true, "Spine -> L1"},
		{"longer text stays", [](Properties& p) { p.setParam("show_label_text", true); },
			[](Properties& a) { a.setParamText("label", "at $$parent.describe$$"); }, true, true, "at $$parent.describe$$"},
		{"label hidden keeps text", [](Properties&) {}, [](Properties& a) { a.setParamText("label", "y"); }, true, false, "old"},
	};
	for (const Case& c : cases)
	{
		Styler styler;
		styler.rule("Keypoints", c.declarations);
		GlPoint point;
		// "old" and 3.0 are markers. No case sets a point size, so a styled point ends at the
		// sheet's 5.0, and 3.0 afterwards means the update left a hidden point's styling alone.
		point.setLabelText("old");
		point.setDotSize(3.0f);
		Properties attributes;
		c.attributes(attributes);
		Vis::updateGlPoint("k", Eigen::Vector3d(1, 2, 3), point, styler.components(), styler.classes, styler.owner, attributes);
		EXPECT_EQ(point.visible(), c.visible) << c.name;
		EXPECT_EQ(point.labelVisible(), c.labelVisible && c.visible) << c.name;
		EXPECT_EQ(point.labelText(), c.label) << c.name;
		EXPECT_EQ(point.dotSize(), c.visible ? 5.0f : 3.0f) << c.name;
	}
}

TEST(MeshStyling, RenderAndMaterialModesFollowTheVisibilities)
{
	struct Case
	{
		const char* name;
		std::function<void(Properties&)> declarations;
		bool visible;
		// Plain int, so that the table can also expect the marker 7 that is preloaded below.
		int renderMode;
		int materialMode;
		double alpha;
		float lineWidth;
		// Tells whether the update writes the front material, which shows by its shininess: 50
		// when written, the preloaded 1 when not.
		bool materialsSet;
	};
	// Turns off the four parts of a mesh so that a case can turn one back on. It has to run first
	// inside a case's lambda, or it would overwrite the part just enabled.
	const auto none = [](Properties& p) {
		for (const char* name : {"visibility_surface", "visibility_line", "visibility_cross_section", "visibility_wireframe"})
			p.setParam(name, false);
	};
	// With only lines on, the surface mode stays but alpha drops to 0, so the faces vanish and the
	// lines remain. With only the wireframe on, alpha is the fourth component of color_surface,
	// 0.3, and the line width is 0 because visibility_line is off. "Uniform" with a capital gives
	// the same mode number as the default, yet leaves the front material unwritten, as the face
	// label and colour modes do.
	const std::vector<Case> cases = {
		{"all hidden", none, false, 7, 7, 0.5, 7.0f, false},
		{"only lines", [&](Properties& p) { none(p); p.setParam("visibility_line", true); p.setParam("line_width", 2.5); }, true,
			GlMesh::Surface, GlMesh::Uniform, 0.0, 2.5f, true},
		{"wireframe only", [&](Properties& p) { none(p); p.setParam("visibility_wireframe", true); p.setParam("color_surface", Eigen::Vector4d(1, 0, 0, 0.3)); },
			true, GlMesh::Wireframe, GlMesh::Uniform, 0.3, 0.0f, true},
		{"surface and wireframe", [](Properties& p) { p.setParam("visibility_wireframe", true); }, true, GlMesh::SurfaceAndWireframe,
			GlMesh::Uniform, 1.0, 1.0f, true},
		{"capital Uniform", [](Properties& p) { p.setParam("material_mode", std::string("Uniform")); }, true, GlMesh::Surface,
			GlMesh::Uniform, 1.0, 1.0f, false},
		{"face labels", [](Properties& p) { p.setParam("material_mode", std::string("face_label")); }, true, GlMesh::Surface,
			GlMesh::FaceLabel, 1.0, 1.0f, false},
		{"vertex colours", [](Properties& p) { p.setParam("material_mode", std::string("color")); }, true, GlMesh::Surface,
			GlMesh::Color, 1.0, 1.0f, false},
	};
	// Made before the loop because each GlMesh below is handed a plain pointer to it, so the mesh
	// has to outlive them.
	const std::unique_ptr<Mesh> mesh = cubeMesh(4);
	for (const Case& c : cases)
	{
		Styler styler;
		styler.rule("Meshes", c.declarations);
		GlMesh object(mesh.get());
		// The row "all hidden" expects exactly these preloaded numbers back, which proves that an
		// update with nothing to draw changes visibility and leaves the styling as it was.
		object.setRenderMode3d(7);
		object.setMaterialMode(7);
		object.setAlpha(0.5);
		object.setLineWidth(7.0f);
		object.setFrontMaterial(Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero(), 1.0f);
		Vis::updateGlMesh("m", *mesh, object, styler.components(), styler.classes, styler.owner, Properties());
		EXPECT_EQ(object.visible(), c.visible) << c.name;
		EXPECT_EQ(object.renderMode3d(), c.renderMode) << c.name;
		EXPECT_EQ(object.materialMode(), c.materialMode) << c.name;
		EXPECT_DOUBLE_EQ(object.alpha(), c.alpha) << c.name;
		EXPECT_EQ(object.lineWidth(), c.lineWidth) << c.name;
		// Comparing two booleans checks both directions: the shininess must be 50 where materials
		// are expected and must differ from 50 where they are not.
		EXPECT_EQ(object.frontMaterial().shininess == 50.0f, c.materialsSet) << c.name;
	}
}

TEST(MeshStyling, OutlineDefaultsAndUnchangedOptionsStayQuiet)
{
	Styler styler;
	const std::unique_ptr<Mesh> mesh = cubeMesh(4);
	// A new outline starts hidden and white, so nothing of it shows before an update has read the
	// rules.
	std::unique_ptr<GlMeshOutline> outline = Vis::createGlMeshOutline(*mesh);
	EXPECT_EQ(outline->typeName(), "GlMeshOutline");
	EXPECT_FALSE(outline->visible());
	EXPECT_EQ(outline->options().color.value(), Eigen::Vector4d(1, 1, 1, 1));
	styler.rule("Meshes", [](Properties& p) {
		p.setParam("visibility_outline", true);
		p.setParam("outline_width", 3.0);
		// The surface's colour must not leak into the outline.
		p.setParam("color", Eigen::Vector4d(0, 0, 1, 1));
		p.setParam("color_outline", Eigen::Vector4d(1, 0.5, 0, 0.25));
	});
	// Connected before the first update, the counter goes from 0 to 2: one signal for the colour
	// and one for the width. The second update finds both values equal to the style and must stay
	// silent, so the count remains 2.
	int changes = 0;
	outline->options().color.signalValueChanged.connect([&] { ++changes; });
	outline->options().lineWidth.signalValueChanged.connect([&] { ++changes; });
	Vis::updateGlMeshOutline("m", *mesh, *outline, styler.components(), styler.classes, styler.owner, Properties());
	EXPECT_TRUE(outline->visible());
	EXPECT_EQ(outline->options().lineWidth.value(), 3.0);
	EXPECT_EQ(outline->options().color.value(), Eigen::Vector4d(1, 0.5, 0, 0.25));
	EXPECT_EQ(changes, 2);
	Vis::updateGlMeshOutline("m", *mesh, *outline, styler.components(), styler.classes, styler.owner, Properties());
	EXPECT_EQ(changes, 2);
}

TEST(SplineStyling, SmoothSplineChoosesTheDrawingAndTubeEndFollowsTheEntry)
{
	// One curve is given to a smooth and a straight GL object; spline and polyline say which of
	// the two is expected to show.
	struct Case
	{
		const char* name;
		std::function<void(Properties&)> declarations;
		std::function<void(Properties&)> attributes;
		bool spline;
		bool polyline;
		int renderMode;
		double tubeEnd;
	};
	// smooth_spline picks which of the two objects shows, and a hidden entry shows neither. A
	// tube_thickness of 0.5 switches the mode from Line to Tube. For the tube's end the entry's
	// 0.7 beats the rule's 0.4, but an entry that is not finite falls back to the rule's 0.4 and
	// not to the default 1.0.
	const std::vector<Case> cases = {
		{"default", [](Properties&) {}, [](Properties&) {}, true, false, GlSpline::Line, 1.0},
		{"straight", [](Properties& p) { p.setParam("smooth_spline", false); }, [](Properties&) {}, false, true, GlSpline::Line, 1.0},
		{"hidden", [](Properties& p) { p.setParam("visibility", false); }, [](Properties&) {}, false, false, GlSpline::Line, 1.0},
		{"tube", [](Properties& p) { p.setParam("tube_thickness", 0.5); p.setParam("tube_end_t", 0.4); }, [](Properties&) {}, true,
			false, GlSpline::Tube, 0.4},
		{"entry tubeEndT", [](Properties& p) { p.setParam("tube_thickness", 0.5); p.setParam("tube_end_t", 0.4); },
			[](Properties& a) { a.setParam("tubeEndT", 0.7); }, true, false, GlSpline::Tube, 0.7},
		{"entry tubeEndT not a number", [](Properties& p) { p.setParam("tube_thickness", 0.5); p.setParam("tube_end_t", 0.4); },
			[](Properties& a) { a.setParamText("tubeEndT", "nan"); }, true, false, GlSpline::Tube, 0.4},
		{"entry tubeEndT infinite", [](Properties& p) { p.setParam("tube_thickness", 0.5); p.setParam("tube_end_t", 0.4); },
			[](Properties& a) { a.setParamText("tubeEndT", "-inf"); }, true, false, GlSpline::Tube, 0.4},
	};
	const Spline curve({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}});
	for (const Case& c : cases)
	{
		Styler styler;
		styler.rule("Splines", c.declarations);
		Properties attributes;
		c.attributes(attributes);
		std::unique_ptr<GlSpline> smooth = Vis::createGlSpline(curve);
		std::unique_ptr<GlPolyLine> straight = Vis::createGlPolyLine(curve);
		// Both updates run in every case, as each object decides for itself whether it is the one
		// to show.
		Vis::updateGlSpline("s", curve, *smooth, styler.components(), styler.classes, styler.owner, attributes);
		Vis::updateGlPolyLine("s", curve, *straight, styler.components(), styler.classes, styler.owner, attributes);
		EXPECT_EQ(smooth->visible(), c.spline) << c.name;
		EXPECT_EQ(straight->visible(), c.polyline) << c.name;
		EXPECT_EQ(smooth->renderMode(), c.renderMode) << c.name;
		EXPECT_DOUBLE_EQ(smooth->tubeEndT(), c.tubeEnd) << c.name;
		// The GL object must hold a spline of its own and not point at the caller's curve.
		EXPECT_NE(smooth->spline(), &curve) << c.name;
	}
}

TEST(PointCloudStyling, PropertiesMaterialNumbersAndTheOwnersFlatness)
{
	struct Case
	{
		const char* name;
		std::function<void(Properties&)> declarations;
		std::function<void(Properties&)> attributes;
		// Chooses the owner passed to the update: the styler's structure, or a collection made
		// with the flag true, for which showIn2D is expected.
		bool flatOwner;
		bool visible;
		Eigen::Vector4d rgba;
		bool labelVisible;
		float pointSize;
		int materialMode;
		bool showIn2D;
	};
	const auto none = [](Properties&) {};
	// "before" is what the object holds ahead of the update; a row that expects it back says that
	// the styling was skipped.
	const Eigen::Vector4d yellow(1, 1, 0, 1), before(0.1, 0.2, 0.3, 0.4);
	// Point clouds number their material modes separately from meshes, so a name has to be looked
	// up for the right kind of object. Names unknown here, such as the mesh's face_label or
	// "Color" with a capital, end as Uniform. An entry's own colour replaces the sheet's yellow.
	// showIn2D is true in two rows for different reasons: one has a flat owner, the other is
	// hidden and keeps the preloaded true.
	const std::vector<Case> cases = {
		{"sheet defaults", none, none, false, true, yellow, false, 5.0f, GlPointCloud::Uniform, false},
		{"styled", [](Properties& p) { p.setParam("color", Eigen::Vector4d(1, 0, 0, 0.25)); p.setParam("point_size", 2.5f); p.setParam("show_label_text", true); },
			none, false, true, Eigen::Vector4d(1, 0, 0, 0.25), true, 2.5f, GlPointCloud::Uniform, false},
		{"texture", [](Properties& p) { p.setParam("material_mode", std::string("texture")); }, none, false, true, yellow, false, 5.0f,
			GlPointCloud::Texture, false},
		{"colour is 2, not the mesh's 1", [](Properties& p) { p.setParam("material_mode", std::string("color")); }, none, false, true,
			yellow, false, 5.0f, GlPointCloud::Color, false},
		{"label", [](Properties& p) { p.setParam("material_mode", std::string("label")); }, none, false, true, yellow, false, 5.0f,
			GlPointCloud::Label, false},
		{"a mesh-only mode", [](Properties& p) { p.setParam("material_mode", std::string("face_label")); }, none, false, true, yellow,
			false, 5.0f, GlPointCloud::Uniform, false},
		{"another spelling", [](Properties& p) { p.setParam("material_mode", std::string("Color")); }, none, false, true, yellow, false,
			5.0f, GlPointCloud::Uniform, false},
		{"entry colour", none, [](Properties& a) { a.setParam("color", Eigen::Vector4d(0, 0, 1, 1)); }, false, true,
			Eigen::Vector4d(0, 0, 1, 1), false, 5.0f, GlPointCloud::Uniform, false},
		{"2D owner", none, none, true, true, yellow, false, 5.0f, GlPointCloud::Uniform, true},
		{"hidden keeps its styling", [](Properties& p) { p.setParam("visibility", false); p.setParam("material_mode", std::string("color")); },
			none, false, false, before, true, 3.0f, 7, true},
	};
	PointCloud cloud({{0, 0, 0}, {1, 2, 3}}, nullptr, nullptr, "cloud");
	for (const Case& c : cases)
	{
		Styler styler;
		styler.rule("PointClouds", c.declarations);
		GenericASC flat(true);
		// The cast gives both branches a common base, so the reference binds to the chosen object
		// itself. The sheets still come from the styler in either case; the flat owner supplies
		// nothing but itself.
		const AnatomicalStructure& owner = c.flatOwner ? static_cast<AnatomicalStructure&>(flat) : styler.owner;
		std::unique_ptr<GlPointCloud> object = Vis::createGlPointCloud(cloud);
		// Drawn as the host's default until its first update.
		EXPECT_TRUE(object->visible()) << c.name;
		EXPECT_EQ(object->pointCloud(), &cloud) << c.name;
		// Each preloaded value differs from what the sheet defaults give. showIn2D and the label
		// start as true, so a false afterwards shows that the update wrote it and did not just
		// leave it.
		object->setColor(before.head<3>());
		object->setAlpha(before.w());
		object->setLabelVisible(true);
		object->setPointSize(3.0f);
		object->setMaterialMode(7);
		object->setShowIn2D(true);
		Properties attributes;
		c.attributes(attributes);
		Vis::updateGlPointCloud("c", cloud, *object, styler.components(), styler.classes, owner, attributes);
		EXPECT_EQ(object->visible(), c.visible) << c.name;
		EXPECT_TRUE(object->color().isApprox(c.rgba.head<3>(), 1e-6)) << c.name;
		EXPECT_NEAR(object->alpha(), c.rgba.w(), 1e-6) << c.name;
		EXPECT_EQ(object->labelVisible(), c.labelVisible) << c.name;
		EXPECT_EQ(object->pointSize(), c.pointSize) << c.name;
		EXPECT_EQ(object->materialMode(), c.materialMode) << c.name;
		EXPECT_EQ(object->showIn2D(), c.showIn2D) << c.name;
	}
}

TEST(GraphStyling, OptionsAttachOnceAndSignalOnlyOnChange)
{
	Styler styler;
	Graph graph;
	graph.addNode({Eigen::Vector3d::Zero(), 1.0});
	// Starts without a graph; the update has to point the object at the one it is given.
	GlGraph object(nullptr);
	styler.rule("Graphs", [](Properties& p) {
		p.setParam("visibility_line", false);
		p.setParam("visibility_point", false);
		p.setParam("visibility_circle_visualization", false);
		p.setParam("show_node_labels", true);
		// An unknown map name must not stop the update: the options end with Grayscale.
		p.setParam("colormap", std::string("NoSuchMap"));
		// Three colours apart, so that none stands in for another.
		p.setParam("color_line", Eigen::Vector4d(1, 0, 0, 0.5));
		p.setParam("color_point", Eigen::Vector4d(0, 1, 0, 1));
		p.setParam("color_circle_visualization", Eigen::Vector4d(0, 0, 1, 1));
	});
	Vis::updateGlGraph("g", graph, object, styler.components(), styler.classes, styler.owner, Properties());
	// The object counts as visible although its lines, points and circles are off, since those are
	// separate switches in the options.
	EXPECT_TRUE(object.visible());
	EXPECT_EQ(object.graph(), &graph);
	// The options are kept on the graph's component list, not on the GL object. The count of 1
	// here and again after the second update shows that they are attached once and then reused.
	EXPECT_EQ(graph.components().size(), 1u);
	const auto* options = graph.components().get<GlGraph::DisplayOptions>();
	ASSERT_NE(options, nullptr);
	EXPECT_FALSE(options->showLines.value());
	EXPECT_FALSE(options->showPoints.value());
	// Circles have no switch of their own in the options; turning them off clears the name of the
	// feature they would show.
	EXPECT_EQ(options->circleFeatureName.value(), std::nullopt);
	EXPECT_EQ(options->colormap.value(), GlColormap::Grayscale);
	EXPECT_EQ(options->lineColor.value(), Eigen::Vector4d(1, 0, 0, 0.5));
	EXPECT_EQ(options->pointColor.value(), Eigen::Vector4d(0, 1, 0, 1));
	EXPECT_EQ(options->circleColor.value(), Eigen::Vector4d(0, 0, 1, 1));
	// Connected after the first update, so the counter sees the second one alone. It listens to
	// each parameter the options list, and a single write that changes a value would raise it
	// above 0.
	int changes = 0;
	for (ParameterBase* parameter : options->parameters())
		parameter->signalValueChanged.connect([&] { ++changes; });
	Vis::updateGlGraph("g", graph, object, styler.components(), styler.classes, styler.owner, Properties());
	EXPECT_EQ(graph.components().size(), 1u);
	EXPECT_EQ(changes, 0);
}

// A receiver of the options' announcement may take the new options out again, once or every time.
TEST(KeypointStyling, OptionsTakenOutAsTheyAreMadeAreNotRead)
{
	// With one removal the update makes the options a second time and those stay. With two, the
	// second set goes as well and the update carries on without any. Either way the point must end
	// visible at size 5.
	for (const int takeOuts : {1, 2})
	{
		Styler styler;
		DataComponentList& components = styler.components();
		// The default options are removed first, so that the update has to make new ones and
		// thereby announce them to the receiver below.
		ASSERT_TRUE(components.remove<ASCDisplayOptions>());
		int taken = 0;
		const auto connection = components.signalChanged.connect([&] {
			if (taken < takeOuts && components.get<ASCDisplayOptions>())
			{
				// Counted before the removal: should the removal announce itself too, the nested
				// call already sees the raised count.
				++taken;
				components.remove<ASCDisplayOptions>();
			}
		});
		GlPoint point;
		Vis::updateGlPoint("k", Eigen::Vector3d(1, 2, 3), point, components, styler.classes, styler.owner, Properties());
		// The receiver refers to locals of this round, so it is cut off while they still exist.
		connection->disconnect();
		EXPECT_TRUE(point.visible()) << takeOuts;
		EXPECT_EQ(point.dotSize(), 5.0f) << takeOuts;
		EXPECT_EQ(components.get<ASCDisplayOptions>() != nullptr, takeOuts == 1) << takeOuts;
	}
}

TEST(GraphStyling, OptionsTakenOutAsTheyAreAttachedAreNotWritten)
{
	Styler styler;
	Graph graph;
	graph.addNode({Eigen::Vector3d::Zero(), 1.0});
	GlGraph object(nullptr);
	// The options are destroyed while their attachment is being announced, so a pointer to them
	// obtained earlier no longer leads anywhere. The update has to notice this before its first
	// write, and must still hand the graph to the object.
	const auto connection = graph.components().signalChanged.connect([&] { graph.components().remove<GlGraph::DisplayOptions>(); });
	Vis::updateGlGraph("g", graph, object, styler.components(), styler.classes, styler.owner, Properties());
	connection->disconnect();
	EXPECT_EQ(object.graph(), &graph);
	EXPECT_EQ(graph.components().get<GlGraph::DisplayOptions>(), nullptr);
}

TEST(GraphStyling, OptionsTakenOutByAReceiverOfOneWriteGetNoFurtherWrites)
{
	Styler styler;
	Graph graph;
	graph.addNode({Eigen::Vector3d::Zero(), 1.0});
	GlGraph object(nullptr);
	// Attached beforehand, so that the update finds options ready and the receiver can sit on one
	// of their parameters.
	auto* options = graph.components().add(std::make_unique<GlGraph::DisplayOptions>());
	// Destroys the options from inside the signal of their own line colour. After that write the
	// update has to look the options up again before it touches the next parameter.
	options->lineColor.signalValueChanged.connect([&] { graph.components().remove<GlGraph::DisplayOptions>(); });
	// The colour has to differ from the one already stored, as an unchanged value sends no signal
	// and the receiver would not run.
	styler.rule("Graphs", [](Properties& p) { p.setParam("color_line", Eigen::Vector4d(1, 0, 0, 0.5)); });
	Vis::updateGlGraph("g", graph, object, styler.components(), styler.classes, styler.owner, Properties());
	EXPECT_EQ(object.graph(), &graph);
	EXPECT_EQ(graph.components().get<GlGraph::DisplayOptions>(), nullptr);
}

TEST(PlaneStyling, NormalsAlongZShareARotationAndArrowsKeepTheStoredNormal)
{
	Styler styler;
	styler.rule("Planes", [](Properties& p) { p.setParam("visibility", true); });
	// With this keypoint present, planes and arrows are anchored at its foot point on the plane:
	// (3, 4, 5) drops to (3, 4, 2) on z = 2.
	styler.owner.keypoints()["Kestrion.Spine.Vertebra.Body.Center"].set(Eigen::Vector3d(3, 4, 5));
	GlPlane up, down;
	GlArrow upArrow, downArrow;
	// A plane is stored as normal and offset with n·x + d = 0. Here 2z - 4 = 0 and -z + 2 = 0
	// describe the same plane with opposite normals, and the first normal is not of unit length.
	const Eigen::Vector4d planeUp(0, 0, 2, -4), planeDown(0, 0, -1, 2);  // both z = 2
	Vis::updateGlPlane("u", planeUp, up, styler.components(), styler.classes, styler.owner, Properties());
	Vis::updateGlPlane("d", planeDown, down, styler.components(), styler.classes, styler.owner, Properties());
	Vis::updateGlArrow("d", planeDown, downArrow, styler.components(), styler.classes, styler.owner, Properties());
	Vis::updateGlArrow("u", planeUp, upArrow, styler.components(), styler.classes, styler.owner, Properties());
	// A drawn plane looks the same from either normal, so both get one matrix, here without any
	// rotation. An arrow has a direction to show, so it keeps the stored sign: 10 down for
	// planeDown, 10 up for planeUp whatever the normal's length of 2.
	EXPECT_TRUE(up.matrix().isApprox(down.matrix(), 1e-12));
	EXPECT_TRUE((up.matrix().block<3, 3>(0, 0).isIdentity(1e-12)));
	EXPECT_TRUE((up.matrix().block<3, 1>(0, 3).isApprox(Eigen::Vector3d(3, 4, 2), 1e-12)));
	ASSERT_EQ(downArrow.points().size(), 2u);
	EXPECT_LT((downArrow.points()[1] - downArrow.points()[0] - Eigen::Vector3d(0, 0, -10)).norm(), 1e-12);
	EXPECT_LT((upArrow.points()[1] - upArrow.points()[0] - Eigen::Vector3d(0, 0, 10)).norm(), 1e-12);

	// A slanted normal shows that the rotation really turns the z axis onto the normal; with
	// normals along z an identity would pass as well.
	const Eigen::Vector4d tilted(1, 0, 1, 0);
	GlPlane plane;
	Vis::updateGlPlane("t", tilted, plane, styler.components(), styler.classes, styler.owner, Properties());
	const Eigen::Vector3d normal = plane.matrix().block<3, 3>(0, 0) * Eigen::Vector3d::UnitZ();
	EXPECT_TRUE(normal.isApprox(Eigen::Vector3d(1, 0, 1).normalized(), 1e-12));
}

TEST(PlaneStyling, PlaneAndArrowFollowTheirRulesAndPseudoClasses)
{
	struct Case
	{
		const char* name;
		const char* selector;
		std::function<void(Properties&)> declarations;
		// Passed to the updates in place of the styler's own set, so that one rule can be tried on
		// a focused and an unfocused structure.
		std::set<std::string> classes;
		bool plane;
		bool arrow;
		// Expected for whichever of the two objects is shown; a hidden one is compared with the
		// preloaded colour.
		Eigen::Vector4d rgba;
		double arrowLength;
		bool arrowLabel;
	};
	const std::set<std::string> unfocused{"!focus", "!selected", "!any-selected", "!is2d", "!projective"};
	const std::set<std::string> focused{"focus", "!selected", "!any-selected", "!is2d", "!projective"};
	const Eigen::Vector4d before(0.1, 0.2, 0.3, 0.4), yellow(1, 1, 0, 1), red(1, 0, 0, 0.5);
	const auto focusRed = [&](Properties& p) { p.setParam("visibility", true); p.setParam("color", red); };
	// The default sheet hides planes, so a case has to switch them on. With
	// show_only_plane_normals the plane disappears while its arrow stays, 4 long as the rule says.
	// The last two rows share a rule and differ only in their pseudo-classes: unfocused, the rule
	// does not match and the default sheet's hiding stands.
	const std::vector<Case> cases = {
		{"hidden by the default sheet, styling kept", "Planes", [](Properties&) {}, unfocused, false, false, before, 0.0, false},
		{"shown", "Planes", [](Properties& p) { p.setParam("visibility", true); }, unfocused, true, true, yellow, 10.0, false},
		{"normals only", "Planes",
			[](Properties& p) { p.setParam("visibility", true); p.setParam("show_only_plane_normals", true); p.setParam("plane_normal_length", 4.0); p.setParam("show_label_text", true); },
			unfocused, false, true, yellow, 4.0, true},
		{"focus rule on a focused structure", "Planes:focus", focusRed, focused, true, true, red, 10.0, false},
		{"focus rule elsewhere", "Planes:focus", focusRed, unfocused, false, false, before, 0.0, false},
	};
	// The plane z = 1, since 1·z - 1 = 0.
	const Eigen::Vector4d value(0, 0, 1, -1);
	for (const Case& c : cases)
	{
		Styler styler;
		styler.rule(c.selector, c.declarations);
		// No body centre: the anchor is the keypoints' mean, (1, 2, 3), whose foot point is (1, 2, 1).
		styler.owner.keypoints()["a"].set(Eigen::Vector3d(0, 0, 0));
		styler.owner.keypoints()["b"].set(Eigen::Vector3d(2, 4, 6));
		std::unique_ptr<GlPlane> plane = Vis::createGlPlane(value);
		std::unique_ptr<GlArrow> arrow = Vis::createGlArrow(value);
		for (GlAnnotation* object : {static_cast<GlAnnotation*>(plane.get()), static_cast<GlAnnotation*>(arrow.get())})
		{
			// Colour and alpha are preloaded so that a hidden object can be seen to keep them.
			object->setColor(before.head<3>());
			object->setAlpha(before.w());
		}
		Vis::updateGlPlane("p", value, *plane, styler.components(), c.classes, styler.owner, Properties());
		Vis::updateGlArrow("p", value, *arrow, styler.components(), c.classes, styler.owner, Properties());
		EXPECT_EQ(plane->visible(), c.plane) << c.name;
		EXPECT_EQ(arrow->visible(), c.arrow) << c.name;
		// Judged for each object by itself: in "normals only" the plane keeps the preloaded colour
		// while the arrow turns yellow.
		EXPECT_TRUE(plane->color().isApprox(c.plane ? c.rgba.head<3>() : before.head<3>())) << c.name;
		EXPECT_TRUE(arrow->color().isApprox(c.arrow ? c.rgba.head<3>() : before.head<3>())) << c.name;
		EXPECT_DOUBLE_EQ(arrow->alpha(), c.arrow ? c.rgba.w() : before.w()) << c.name;
		EXPECT_EQ(arrow->labelVisible(), c.arrowLabel) << c.name;
		if (c.plane)
		{
			EXPECT_TRUE((plane->matrix().block<3, 1>(0, 3).isApprox(Eigen::Vector3d(1, 2, 1), 1e-12))) << c.name;
		}
		if (c.arrow)
		{
			ASSERT_EQ(arrow->points().size(), 2u) << c.name;
			EXPECT_TRUE(arrow->points()[0].isApprox(Eigen::Vector3d(1, 2, 1), 1e-12)) << c.name;
			EXPECT_NEAR((arrow->points()[1] - arrow->points()[0]).norm(), c.arrowLength, 1e-12) << c.name;
		}
	}
}

TEST(PlaneStyling, KeypointsAtInfinityDoNotAnchorPlanes)
{
	// The store refuses an infinite keypoint, but an edit can still leave one (with its error);
	// the plane must still be drawn somewhere.
	Styler styler;
	styler.rule("Planes", [](Properties& p) { p.setParam("visibility", true); });
	const double inf = std::numeric_limits<double>::infinity();
	// Stores a valid zero first and then overwrites it in place inside modify(), because set()
	// would refuse an infinite position.
	const auto placeAt = [&](const std::string& key, const Eigen::Vector3d& at) {
		auto& k = styler.owner.keypoints()[key];
		k.set(Eigen::Vector3d::Zero());
		k.modify([&] { k.value() = at; });
	};
	// Two infinite keypoints test two steps. The body centre must be passed over although its name
	// is the preferred one, and "far" must be left out of the mean, which it would make infinite.
	// That leaves "b" at (3, 4, 7), whose foot point on z = 1 is (3, 4, 1).
	placeAt("Kestrion.Spine.Vertebra.Body.Center", Eigen::Vector3d(inf, 0, 0));
	placeAt("far", Eigen::Vector3d(0, -inf, 0));
	styler.owner.keypoints()["b"].set(Eigen::Vector3d(3, 4, 7));
	const Eigen::Vector4d value(0, 0, 1, -1);
	std::unique_ptr<GlPlane> plane = Vis::createGlPlane(value);
	std::unique_ptr<GlArrow> arrow = Vis::createGlArrow(value);
	Vis::updateGlPlane("p", value, *plane, styler.components(), styler.classes, styler.owner, Properties());
	Vis::updateGlArrow("p", value, *arrow, styler.components(), styler.classes, styler.owner, Properties());
	ASSERT_TRUE(plane->visible());
	EXPECT_TRUE((plane->matrix().block<3, 1>(0, 3).isApprox(Eigen::Vector3d(3, 4, 1), 1e-12)));
	ASSERT_EQ(arrow->points().size(), 2u);
	EXPECT_TRUE(arrow->points()[0].isApprox(Eigen::Vector3d(3, 4, 1), 1e-12));
}

TEST(PlaneStyling, PlanesOfHugeOrTinyCoefficientsAreDrawnWhereTheyLie)
{
	// The plane z = 1 stored with its coefficients scaled beyond what their squares hold.
	Log::ScopedCapture capture(Log::Detail);
	Styler styler;
	styler.rule("Planes", [](Properties& p) { p.setParam("visibility", true); });
	// Gives the plane an anchor, so that no report about a missing one disturbs the final check
	// for warnings.
	styler.owner.keypoints()["b"].set(Eigen::Vector3d(3, 4, 7));
	// The square of 1e200 would be 1e400, beyond the largest double of about 1.8e308, and the
	// square of 1e-200 rounds to 0, so a length taken from plain squares would be infinite or
	// zero. 4.9e-324 is the smallest positive double. The negative scale turns the normal round
	// but leaves the plane where it is.
	for (const double scale : {1e200, -1e300, 1e-200, 4.9e-324})
	{
		SCOPED_TRACE(scale);
		const Eigen::Vector4d value = scale * Eigen::Vector4d(0, 0, 1, -1);
		std::unique_ptr<GlPlane> plane = Vis::createGlPlane(value);
		std::unique_ptr<GlArrow> arrow = Vis::createGlArrow(value);
		// The stored plane must have a unit normal whose sign follows the scale, hence copysign.
		EXPECT_TRUE(plane->plane().normal().isApprox(Eigen::Vector3d(0, 0, std::copysign(1.0, scale)), 1e-12));
		Vis::updateGlPlane("p", value, *plane, styler.components(), styler.classes, styler.owner, Properties());
		Vis::updateGlArrow("p", value, *arrow, styler.components(), styler.classes, styler.owner, Properties());
		ASSERT_TRUE(plane->visible());
		EXPECT_TRUE((plane->matrix().block<3, 1>(0, 3).isApprox(Eigen::Vector3d(3, 4, 1), 1e-12)));
		ASSERT_TRUE(arrow->visible());
		ASSERT_EQ(arrow->points().size(), 2u);
		EXPECT_TRUE(arrow->points()[0].isApprox(Eigen::Vector3d(3, 4, 1), 1e-12));
		EXPECT_NEAR((arrow->points()[1] - arrow->points()[0]).norm(), 10.0, 1e-12);
	}
	// None of these planes may be taken for one without a direction, which would be logged as a
	// warning.
	EXPECT_TRUE(capture.texts(Log::Warning).empty());
}

TEST(PlaneStyling, UndirectedPlanesAndMissingAnchorsAreReportedOnce)
{
	Log::ScopedCapture capture(Log::Detail);
	Styler styler;
	// With normals only, the plane stays hidden and just the arrow needs an anchor. The structure
	// has no keypoints, so there is none to find.
	styler.rule("Planes", [](Properties& p) { p.setParam("visibility", true); p.setParam("show_only_plane_normals", true); });
	GlPlane plane;
	GlArrow arrow;
	const Eigen::Vector4d good(0, 1, 0, 1);
	// Repeated so that a report sent at every update would show up in the counts below.
	for (int i = 0; i < 2; ++i)
	{
		Vis::updateGlPlane("p", good, plane, styler.components(), styler.classes, styler.owner, Properties());
		Vis::updateGlArrow("p", good, arrow, styler.components(), styler.classes, styler.owner, Properties());
	}
	EXPECT_FALSE(plane.visible());
	EXPECT_TRUE(arrow.visible());
	// Now the plane is drawn as well and misses an anchor for its own part.
	styler.rule("Planes", [](Properties& p) { p.setParam("show_only_plane_normals", false); });
	Vis::updateGlPlane("p", good, plane, styler.components(), styler.classes, styler.owner, Properties());
	Vis::updateGlPlane("p", good, plane, styler.components(), styler.classes, styler.owner, Properties());
	const std::string anchor =
		"Could not find keypoint where to draw GlPlane, drawing it at the origin of the anatomical structure's coordinate system.";

	const double nan = std::numeric_limits<double>::quiet_NaN();
	// A zero normal has no direction and a NaN spoils it; both hide the plane and its arrow,
	// although the rule asks for them to be shown.
	for (const Eigen::Vector4d& bad : {Eigen::Vector4d(0, 0, 0, 1), Eigen::Vector4d(nan, 0, 1, 0)})
		for (int i = 0; i < 2; ++i)
		{
			Vis::updateGlPlane("bad", bad, plane, styler.components(), styler.classes, styler.owner, Properties());
			Vis::updateGlArrow("bad", bad, arrow, styler.components(), styler.classes, styler.owner, Properties());
			EXPECT_FALSE(plane.visible());
			EXPECT_FALSE(arrow.visible());
			// The matrix must stay usable even though the plane was skipped, so no NaN may have
			// been written into it.
			EXPECT_TRUE(plane.matrix().allFinite());
		}
	// Each test runs in a process of its own: the once-per-process reports start unreported.
	const std::vector<std::string> texts = capture.texts(Log::Warning);
	// Two arrow updates and then two plane updates lacked an anchor, yet there are two reports:
	// one from each kind, in the same words. They have level Error and are counted here because
	// texts() for Warning takes in the graver level too.
	EXPECT_EQ(std::count(texts.begin(), texts.end(), anchor), 2);
	for (const Log::Record& record : capture.records())
		if (record.text == anchor)
		{
			EXPECT_EQ(record.level, Log::Error);
			EXPECT_EQ(record.category, "");
		}
	// Two bad values, two rounds and two kinds of object make eight skipped updates, which share
	// one report by the name 'bad'.
	EXPECT_EQ(std::count(texts.begin(), texts.end(), "Skipping plane 'bad': normal is zero or not finite."), 1);
}

TEST(ImageStyling, ReshownImageGetsDefaultWindowAndUnchangedListsAreNotSet)
{
	// The views are declared ahead of the collection, so they are destroyed after the visualiser
	// that holds plain pointers to them.
	GlSliceView slice;
	GlVolumeView volume;
	ShownCollection shown;
	shown.visualiser->views() = {&slice, &volume};
	addRule(shown.collection, "Images", [](Properties& p) { p.setParam("visibility", true); });
	auto image = std::make_unique<SharedImageSet>();
	image->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(2, 2, 2))));
	// Remembers the address before ownership moves into the store.
	SharedImageSet* set = image.get();
	shown.structure->images().set("img", std::move(image));
	// Putting an image into the store does not draw it; the first updateAll does.
	EXPECT_EQ(slice.slice().setDataCount(), 0u);
	shown.visualiser->updateAll();
	ASSERT_EQ(slice.slice().data().size(), 1u);
	auto* options = set->components().get<DisplayOptions2d>();
	ASSERT_NE(options, nullptr);
	// Stands for a window chosen by the user. The next update finds the same layers, so it must
	// neither set the list again nor touch the 300.
	options->setWindow(300);
	shown.visualiser->updateAll();
	EXPECT_EQ(slice.slice().setDataCount(), 1u);
	EXPECT_EQ(options->window(), 300);

	addRule(shown.collection, "Images", [](Properties& p) { p.setParam("visibility", false); });
	shown.visualiser->updateAll();
	EXPECT_TRUE(slice.slice().data().empty());
	addRule(shown.collection, "Images", [](Properties& p) { p.setParam("visibility", true); });
	shown.visualiser->updateAll();
	// The options object outlives the hiding, so the pointer is still good, but its values go back
	// to window 1.0 and level 0.5 when the image is shown anew.
	EXPECT_EQ(options->window(), 1.0);
	EXPECT_EQ(options->level(), 0.5);
	// Set three times in all: the first show, the hiding and the second show. The update in
	// between did not count.
	EXPECT_EQ(slice.slice().setDataCount(), 3u);

	// A replaced image takes the previous one's place and settings, though it came without any.
	options->setWindow(42);
	options->setLevel(7);
	auto replacement = std::make_unique<SharedImageSet>();
	replacement->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(2, 2, 2))));
	SharedImageSet* next = replacement.get();
	// No updateAll follows: the store announces the change and the slices switch at once.
	shown.structure->images().at("img").set(std::move(replacement));
	ASSERT_EQ(slice.slice().data().size(), 1u);
	EXPECT_EQ(slice.slice().data()[0].first, next);
	// The layer must refer to the new image's own options; 42 and 7 are copied into those, as the
	// old options go with the old image.
	EXPECT_EQ(slice.slice().data()[0].second, next->components().get<DisplayOptions2d>());
	EXPECT_EQ(slice.slice().data()[0].second->window(), 42);
	EXPECT_EQ(slice.slice().data()[0].second->level(), 7);
	shown.structure->images().take("img");
	EXPECT_TRUE(slice.slice().data().empty());
}

/// Two slice views showing a collection's images, with a 2 x 2 x 2 volume at hand.
class ImagesInTwoSlices : public ::testing::Test
{
protected:
	ImagesInTwoSlices()
	{
		// Two slices, because each change to an image has to reach both of them alike.
		shown.visualiser->views() = {&first, &second};
		addRule(shown.collection, "Images", [](Properties& p) { p.setParam("visibility", true); });
	}
	static std::unique_ptr<SharedImageSet> volume()
	{
		auto made = std::make_unique<SharedImageSet>();
		made->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(2, 2, 2))));
		return made;
	}

	// Members are destroyed in reverse order, so the slices outlive the visualiser that points at
	// them. For the same reason of order, the reference to the images comes after the collection
	// it is taken from.
	GlSliceView first;
	GlSliceView second;
	ShownCollection shown;
	KeyValueStore<std::unique_ptr<SharedImageSet>>& images = shown.structure->images();
};

TEST_F(ImagesInTwoSlices, ImageSwappedInsideModifyTakesThePlaceAndSettingsOfTheOneItReplaced)
{
	images.set("img", volume());
	// A second image makes the order visible: the replacement has to appear as layer 0, before
	// this one, and not be appended at the end.
	images.set("kept", volume());
	shown.visualiser->updateAll();
	auto* options = images.at("img").value()->components().get<DisplayOptions2d>();
	ASSERT_NE(options, nullptr);
	options->setWindow(42);
	options->setLevel(7);

	// The entry's previous image is gone by the time the store announces the change.
	auto& entry = images.at("img");
	entry.modify([&] { entry.value() = volume(); });
	const SharedImageSet* next = entry.value().get();
	for (const GlSliceView* view : {&first, &second})
	{
		const std::vector<GlSlice::Layer> layers = view->slice().data();
		ASSERT_EQ(layers.size(), 2u);
		EXPECT_EQ(layers[0].first, next);
		EXPECT_EQ(layers[0].second, next->components().get<DisplayOptions2d>());
		EXPECT_EQ(layers[0].second->window(), 42);
		EXPECT_EQ(layers[0].second->level(), 7);
		EXPECT_EQ(layers[1].first, images.at("kept").value().get());
	}

	// Taken out and dropped, or removed, an image leaves without a successor.
	images.at("kept").takeValue().reset();
	images.take("img");
	EXPECT_TRUE(first.slice().data().empty());
	EXPECT_TRUE(second.slice().data().empty());
}

TEST_F(ImagesInTwoSlices, AnImageTakenOutAndKeptLeavesTheSlicesAtTheNextRestyle)
{
	// Out of the entries without a word and kept elsewhere, one entry getting a new image.
	images.set("a", volume());
	images.set("b", volume());
	shown.visualiser->updateAll();
	// Both old images stay alive in these variables, so their destruction cannot be what removes
	// them from the slices. The restyle has to compare the layers with the images the entries hold
	// now.
	std::unique_ptr<SharedImageSet> keptA = images.at("a").takeValue();
	std::unique_ptr<SharedImageSet> keptB = images.at("b").takeValue();
	images.at("b").set(volume());
	shown.visualiser->updateAll();
	for (const GlSliceView* view : {&first, &second})
	{
		ASSERT_EQ(view->slice().data().size(), 1u);
		EXPECT_EQ(view->slice().data()[0].first, images.at("b").value().get());
	}
}

TEST_F(ImagesInTwoSlices, AnImageTakenOutAndKeptLeavesTheSlicesWithItsStructure)
{
	// Taken out without a word and kept elsewhere, then hidden from one slice and the structure
	// taken out of the collection before any restyle: no slice goes on showing it.
	images.set("a", volume());
	shown.visualiser->updateAll();
	std::unique_ptr<SharedImageSet> kept = images.at("a").takeValue();
	// The slice is cleared while it is still listed as a view and only then dropped from the list.
	// From here on the visualiser knows just the second slice.
	shown.visualiser->removeFromViews(std::set<GlView*>{&first});
	shown.visualiser->views().erase(&first);
	EXPECT_TRUE(first.slice().data().empty());
	// The structure is kept in a variable, so the second slice must be emptied by its leaving the
	// collection and not by its destruction.
	std::unique_ptr<AnatomicalStructure> structure = shown.collection.takeAnatomicalStructure(shown.structure);
	EXPECT_TRUE(second.slice().data().empty());
}

// The settings an image gets in the first slice are announced on its components; a receiver
// takes that image out, or the structure, whose visualiser goes with it.
TEST_F(ImagesInTwoSlices, AReceiverOfTheFirstImageSettingsTakesTheImageOut)
{
	images.set("a", volume());
	images.set("b", volume());
	// Destroys the image while its own component list is sending the signal. The update must not
	// go on with it, in this slice or the next, and must still show "b".
	const auto connection = images.at("a").value()->components().signalChanged.connect([&] { images.take("a").reset(); });
	shown.visualiser->updateAll();
	for (const GlSliceView* view : {&first, &second})
	{
		const std::vector<GlSlice::Layer> layers = view->slice().data();
		ASSERT_EQ(layers.size(), 1u);
		EXPECT_EQ(layers[0].first, images.at("b").value().get());
	}
}

TEST_F(ImagesInTwoSlices, AReceiverOfTheFirstImageSettingsTakesTheStructureOut)
{
	images.set("a", volume());
	images.set("b", volume());
	// Here the visualiser is destroyed in the middle of its own updateAll, which therefore has to
	// return without using its members again. After the call the structure, its images and the
	// visualiser are gone, so the checks look at nothing but the views.
	const auto connection = images.at("a").value()->components().signalChanged.connect(
		[&] { shown.collection.takeAnatomicalStructure(shown.structure).reset(); });
	shown.visualiser->updateAll();
	EXPECT_TRUE(first.slice().data().empty());
	EXPECT_TRUE(second.slice().data().empty());
}

TEST_F(ImagesInTwoSlices, AReceiverOfTheSettingsOfAReplacementTakesItOut)
{
	images.set("a", volume());
	shown.visualiser->updateAll();
	std::unique_ptr<SharedImageSet> replacement = volume();
	// Connected before the image is stored, since its settings are made during set(). The entry is
	// thus taken out while set() on that very entry is still running.
	const auto connection = replacement->components().signalChanged.connect([&] { images.take("a").reset(); });
	images.at("a").set(std::move(replacement));
	EXPECT_TRUE(first.slice().data().empty());
	EXPECT_TRUE(second.slice().data().empty());
}

// A receiver of the settings an image gets takes those settings out again, as a first show
// and as a replacement: the image shows without them, and nothing writes to the settings gone.
TEST_F(ImagesInTwoSlices, AReceiverTakesOutTheSettingsAnImageGets)
{
	// Hands back the connection, which the caller has to hold. The receiver refers to the image's
	// components and the caller's flag, so both have to live as long as it can be called.
	const auto takeOutOnce = [](SharedImageSet& image, bool& done) {
		DataComponentList& components = image.components();
		return components.signalChanged.connect([&components, &done] {
			if (!done && components.get<DisplayOptions2d>())
			{
				// Raised before the removal, so that an announcement of the removal itself finds
				// the work done and stops.
				done = true;
				components.remove<DisplayOptions2d>();
			}
		});
	};
	images.set("a", volume());
	bool firstDone = false;
	// This local hides the fixture's slice of the same name, which is why the loop below writes
	// this->first. The same happens to the second slice further down.
	const auto first = takeOutOnce(*images.at("a").value(), firstDone);
	shown.visualiser->updateAll();
	EXPECT_TRUE(firstDone);
	for (const GlSliceView* view : {&this->first, &second})
	{
		const std::vector<GlSlice::Layer> layers = view->slice().data();
		ASSERT_EQ(layers.size(), 1u);
		EXPECT_EQ(layers[0].first, images.at("a").value().get());
		// Both sides are null if the settings were not made again, and the same object if they
		// were. A pointer to the removed settings would fail.
		EXPECT_EQ(layers[0].second, images.at("a").value()->components().get<DisplayOptions2d>());
	}

	std::unique_ptr<SharedImageSet> replacement = volume();
	SharedImageSet* next = replacement.get();
	bool replacementDone = false;
	const auto second = takeOutOnce(*next, replacementDone);
	images.at("a").set(std::move(replacement));
	EXPECT_TRUE(replacementDone);
	for (const GlSliceView* view : {&this->first, &this->second})
	{
		const std::vector<GlSlice::Layer> layers = view->slice().data();
		ASSERT_EQ(layers.size(), 1u);
		EXPECT_EQ(layers[0].first, next);
		EXPECT_EQ(layers[0].second, next->components().get<DisplayOptions2d>());
	}
}

// The settings an image carries are reset as it is shown; a receiver of the first reset takes
// them out and keeps the image: the next reset writes nowhere.
TEST_F(ImagesInTwoSlices, AReceiverOfTheResetSettingsTakesThemOut)
{
	images.set("a", volume());
	SharedImageSet& image = *images.at("a").value();
	// The image brings its own settings here, so showing it resets existing ones instead of making
	// new ones.
	auto* options = image.components().add(std::make_unique<DisplayOptions2d>(image));
	// 2.0 and 3.0 differ from the 1.0 and 0.5 an image gets when shown, so the reset really
	// changes a value and sends the signal.
	options->setWindow(2.0);
	options->setLevel(3.0);
	// Each parameter gets the receiver, so the test does not depend on which one is reset first.
	for (ParameterBase* parameter : options->parameters())
		parameter->signalValueChanged.connect([&image] { image.components().remove<DisplayOptions2d>(); });
	shown.visualiser->updateAll();
	for (const GlSliceView* view : {&first, &second})
	{
		const std::vector<GlSlice::Layer> layers = view->slice().data();
		ASSERT_EQ(layers.size(), 1u);
		EXPECT_EQ(layers[0].first, &image);
		// Shown without settings, or with those it carries now: never with the ones taken out.
		EXPECT_TRUE(layers[0].second == nullptr || layers[0].second == image.components().get<DisplayOptions2d>());
	}
}

// A replacement takes the window and level of the image it replaces, and a receiver of its new
// window takes its settings out: the level is not written to the settings gone (valgrind shows
// any such write), and the replacement shows without them.
TEST_F(ImagesInTwoSlices, AReceiverOfTheWindowOfAReplacementTakesOutItsSettings)
{
	images.set("a", volume());
	shown.visualiser->updateAll();
	auto* previous = images.at("a").value()->components().get<DisplayOptions2d>();
	ASSERT_NE(previous, nullptr);
	// Values the replacement's fresh settings do not hold, so that taking them over is a real
	// change and signals.
	previous->setWindow(42);
	previous->setLevel(7);

	std::unique_ptr<SharedImageSet> replacement = volume();
	SharedImageSet* next = replacement.get();
	// The replacement arrives with settings already attached, which gives the test a window
	// parameter to listen to before the image is stored.
	auto* options = next->components().add(std::make_unique<DisplayOptions2d>());
	int takenOut = 0;
	// The parameter is found by its name; the check on takenOut below fails if no such parameter
	// exists or it sends no signal.
	for (ParameterBase* parameter : options->parameters())
		if (parameter->name() == "window")
			parameter->signalValueChanged.connect([&] {
				++takenOut;
				next->components().remove<DisplayOptions2d>();
			});
	images.at("a").set(std::move(replacement));
	EXPECT_GE(takenOut, 1);
	for (const GlSliceView* view : {&first, &second})
	{
		const std::vector<GlSlice::Layer> layers = view->slice().data();
		ASSERT_EQ(layers.size(), 1u);
		EXPECT_EQ(layers[0].first, next);
		// The layer may have no settings or those the image carries now, whichever way the update
		// went on after the removal.
		EXPECT_TRUE(!layers[0].second || layers[0].second == next->components().get<DisplayOptions2d>());
	}
}

TEST(LabelFont, CharactersTheFontLacksDrawAsQuestionMarks)
{
	// The two bytes C3 A9 are one UTF-8 character and give one question mark. FF and FE cannot
	// occur in UTF-8, so each gives its own, and so do E2 82, the first two bytes of a three-byte
	// character that is cut off. A tab is valid text but has no glyph. Empty text stays empty.
	const std::pair<std::string, std::string> cases[] = {{"L1 body", "L1 body"}, {"caf\xc3\xa9", "caf?"}, {"a\tb", "a?b"},
		{"\xff\xfe", "??"}, {"\xe2\x82", "??"}, {"", ""}};
	for (const auto& [text, shown] : cases)
		EXPECT_EQ(BitmapFont::printable(text), shown) << text;
	// The glyph lookup falls back by itself too, even for a character that has not been through
	// printable() first.
	EXPECT_EQ(BitmapFont::pixels("?"), BitmapFont::pixels("\x01"));
}

TEST(StyleNumbers, NotANumberOrInfinityFallsBackToTheDefault)
{
	// A sheet from a file may say anything; what reaches the GL objects must be a size or colour.
	Styler styler;
	// Numbers are given as text, the way a sheet would hold them. One NaN in a colour discards the
	// whole colour: "nan 0 0 1" yields white at full alpha and not a colour with the other
	// channels kept. Likewise "inf 0" yields the default offset (6, 0).
	styler.rule("Keypoints", [](Properties& p) {
		p.setParamText("point_size", "nan");
		p.setParamText("color", "nan 0 0 1");
		p.setParamText("label_pixel_offset", "inf 0");
	});
	styler.rule("Meshes", [](Properties& p) {
		p.setParamText("line_width", "inf");
		p.setParamText("color_surface", "0 nan 0");
		p.setParam("visibility_outline", true);
		p.setParamText("outline_width", "nan");
	});
	styler.rule("Splines", [](Properties& p) {
		p.setParamText("line_width", "nan");
		p.setParamText("point_size", "inf");
		p.setParamText("tube_thickness", "inf");
	});
	styler.rule("PointClouds", [](Properties& p) { p.setParamText("point_size", "-inf"); });
	styler.rule("Graphs", [](Properties& p) {
		p.setParamText("point_size", "nan");
		p.setParamText("line_width", "-inf");
	});
	styler.rule("Planes", [](Properties& p) {
		p.setParam("visibility", true);
		p.setParamText("plane_normal_length", "inf");
	});
	// An anchor at the origin lets the arrow start there, so its two points can be compared
	// exactly at the end.
	styler.owner.keypoints()["Kestrion.Spine.Vertebra.Body.Center"].set(Eigen::Vector3d(0, 0, 0));

	GlPoint point;
	Vis::updateGlPoint("k", Eigen::Vector3d(1, 2, 3), point, styler.components(), styler.classes, styler.owner, Properties());
	EXPECT_EQ(point.dotSize(), 5.0f);
	EXPECT_EQ(point.color(), Eigen::Vector3d(1, 1, 1));
	EXPECT_EQ(point.alpha(), 1.0);
	EXPECT_EQ(point.labelPixelOffset(), Eigen::Vector2d(6, 0));

	const std::unique_ptr<Mesh> cube = cubeMesh(2);
	std::unique_ptr<GlMesh> mesh = Vis::createGlMesh(*cube);
	Vis::updateGlMesh("m", *cube, *mesh, styler.components(), styler.classes, styler.owner, Properties());
	EXPECT_EQ(mesh->lineWidth(), 1.0f);
	EXPECT_EQ(mesh->alpha(), 1.0);
	std::unique_ptr<GlMeshOutline> outline = Vis::createGlMeshOutline(*cube);
	Vis::updateGlMeshOutline("m", *cube, *outline, styler.components(), styler.classes, styler.owner, Properties());
	// The outline's default width is 0, unlike the mesh's own line width of 1, though both come
	// from the same rule.
	EXPECT_EQ(outline->options().lineWidth.value(), 0.0);

	const Spline curve({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}});
	std::unique_ptr<GlSpline> spline = Vis::createGlSpline(curve);
	Vis::updateGlSpline("s", curve, *spline, styler.components(), styler.classes, styler.owner, Properties());
	EXPECT_EQ(spline->lineWidth(), 1.0f);
	EXPECT_EQ(spline->pointSize(), 0.0f);
	// An infinite thickness counts as no thickness, so the curve is drawn as a line and not as a
	// tube.
	EXPECT_EQ(spline->renderMode(), GlSpline::Line);

	// An empty cloud is enough, and so is the empty graph below: the styling does not depend on
	// their content.
	PointCloud cloud;
	std::unique_ptr<GlPointCloud> points = Vis::createGlPointCloud(cloud);
	Vis::updateGlPointCloud("c", cloud, *points, styler.components(), styler.classes, styler.owner, Properties());
	EXPECT_EQ(points->pointSize(), 5.0f);

	Graph graph;
	GlGraph object(nullptr);
	Vis::updateGlGraph("g", graph, object, styler.components(), styler.classes, styler.owner, Properties());
	const auto* options = graph.components().get<GlGraph::DisplayOptions>();
	ASSERT_NE(options, nullptr);
	// Falling back means the default of this kind of object: 8 and 3 for graphs, where keypoints
	// and point clouds have a point size of 5.
	EXPECT_EQ(options->pointSize.value(), 8.0);
	EXPECT_EQ(options->lineWidth.value(), 3.0);

	GlArrow arrow;
	Vis::updateGlArrow("p", Eigen::Vector4d(0, 0, 1, 0), arrow, styler.components(), styler.classes, styler.owner, Properties());
	ASSERT_EQ(arrow.points().size(), 2u);
	// The infinite length falls back to 10, along the normal (0, 0, 1).
	EXPECT_EQ(arrow.points()[1] - arrow.points()[0], Eigen::Vector3d(0, 0, 10));
}
