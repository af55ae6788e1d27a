/*
 * Changes the keyed stores of anatomical structures and checks that the GL objects mirroring their
 * entries follow in the views. A change travels from the store entry by signal to the structure
 * visualiser, which creates, restyles or removes objects; the tests then read its object maps, its
 * creation counts and the views' lists. Style rules are added to the collection and applied by a
 * pass of updateAll. Where another receiver must be heard first, it is connected before the
 * visualiser is made. The last tests let a listener drop elements, a structure or the visualiser
 * itself in the middle of such a pass.
 */
#include "tests/anatomy/display/visualisers/VisualiserFixtures.h"

#include "tests/support/LogCapture.h"
#include "tests/support/RequireGl.h"
#include "host/core/SignalBlocker.h"
#include "host/lib/mesh/Spline.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::Testing;

namespace
{
// Goes by the type name an object reports, adding one for each match.
std::size_t objectsIn(const GlView& view, const std::string& type)
{
	std::size_t count = 0;
	for (const GlObject* object : view.objects())
		count += object->typeName() == type;
	return count;
}

std::unique_ptr<PointCloud> onePointAt(double x)
{
	auto made = std::make_unique<PointCloud>();
	made->addPoint(Eigen::Vector3d(x, 0, 0));
	return made;
}
}

TEST(StructureVisualiser, MirrorsEveryKindAndFollowsTheStoresWithoutRebuilding)
{
	GlVolumeView first, second;
	ShownCollection shown;
	// Both views are shown before the stores are filled, so the objects below have to arrive
	// through signals and reach the two views alike.
	shown.show(first);
	shown.show(second);
	AnatomicalStructure& s = *shown.structure;
	s.keypoints()["a"].set(Eigen::Vector3d(1, 2, 3));
	s.meshes().set("m", cubeMesh(10));
	s.planes()["p"].set(Eigen::Vector4d(0, 0, 1, 0));
	s.splines().set("s", std::make_unique<Spline>(std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}}));
	s.graphs().set("g", std::make_unique<Graph>());
	// The cloud has no points and the graph is empty as well; an element gets its object even when
	// there is nothing in it to draw.
	s.pointclouds().set("c", std::make_unique<PointCloud>());
	for (const GlView* view : {&first, &second})
	{
		// Some elements have two objects: a mesh its surface and outline, a plane its patch and
		// arrow, a spline its curve and polyline. The six elements therefore make nine objects per
		// view.
		EXPECT_EQ(objectsIn(*view, "GlPoint"), 1u);
		EXPECT_EQ(objectsIn(*view, "GlMesh"), 1u);
		EXPECT_EQ(objectsIn(*view, "GlMeshOutline"), 1u);
		EXPECT_EQ(objectsIn(*view, "GlPlane"), 1u);
		EXPECT_EQ(objectsIn(*view, "GlArrow"), 1u);
		EXPECT_EQ(objectsIn(*view, "GlSpline"), 1u);
		EXPECT_EQ(objectsIn(*view, "GlPolyLine"), 1u);
		EXPECT_EQ(objectsIn(*view, "GlGraph"), 1u);
		EXPECT_EQ(objectsIn(*view, "GlPointCloud"), 1u);
	}
	AnatomicalStructureVisualiser& visualiser = shown.structureVisualiser();

	// A moved keypoint and an in-place mesh edit restyle the objects they have.
	s.keypoints().at("a").set(Eigen::Vector3d(4, 5, 6));
	// The count is of objects made so far, not of those alive. Staying at one shows that the point
	// was moved, not replaced.
	EXPECT_EQ(visualiser.keypoints().createdCount(), 1u);
	EXPECT_EQ(visualiser.keypoints().objects().at("a")->point(), Eigen::Vector3d(4, 5, 6));
	// Kept to compare identity after the edit; the count alone wouldn't show which object sits
	// under the key.
	const GlMesh* surface = visualiser.meshes().objects().at("m").get();
	// The edit happens inside modify() so that the entry can announce it afterwards. The mesh
	// keeps its address, so surface and outline stay bound to it.
	s.meshes().at("m").modify([&] { s.meshes().at("m").value()->setVertex(0, Eigen::Vector3d(-6, -6, -6)); });
	EXPECT_EQ(visualiser.meshes().createdCount(), 1u);
	EXPECT_EQ(visualiser.meshOutlines().createdCount(), 1u);
	EXPECT_EQ(visualiser.meshes().objects().at("m").get(), surface);

	// A replaced mesh gets both objects anew, in every view.
	s.meshes().at("m").set(cubeMesh(20));
	// The entry now holds a mesh at another address, so the objects made from the first one can't
	// be kept: one made at the start plus one now gives two.
	EXPECT_EQ(visualiser.meshes().createdCount(), 2u);
	EXPECT_EQ(visualiser.meshOutlines().createdCount(), 2u);
	const Mesh* replaced = s.meshes().at("m").value().get();
	EXPECT_EQ(visualiser.meshes().objects().at("m")->mesh(), replaced);
	EXPECT_EQ(visualiser.meshOutlines().objects().at("m")->mesh(), replaced);
	for (const GlView* view : {&first, &second})
	{
		EXPECT_TRUE(view->contains(visualiser.meshes().objects().at("m").get()));
		EXPECT_TRUE(view->contains(visualiser.meshOutlines().objects().at("m").get()));
		// Two here would mean that the object of the former mesh had stayed behind in the view.
		EXPECT_EQ(objectsIn(*view, "GlMesh"), 1u);
	}

	// Removing an element removes both of its objects from every view.
	s.planes().take("p");
	// The counts are unsigned and can't cancel out, so a sum of zero means that each of them is
	// zero.
	EXPECT_EQ(objectsIn(first, "GlPlane") + objectsIn(first, "GlArrow") + objectsIn(second, "GlArrow"), 0u);
}

TEST(StructureVisualiser, OneChangeRestylesOnlyItsOwnObject)
{
	ShownCollection shown;
	AnatomicalStructure& s = *shown.structure;
	s.keypoints()["a"].set(Eigen::Vector3d::Zero());
	s.keypoints()["b"].set(Eigen::Vector3d::Zero());
	const auto& objects = shown.structureVisualiser().keypoints().objects();
	// Marks the objects with a size that styling doesn't give; whichever still has it afterwards
	// was not restyled.
	for (const auto& [key, object] : objects)
		object->setDotSize(1.0f);
	s.keypoints().at("a").set(Eigen::Vector3d(1, 1, 1));
	// Restyling put the size back to 5, while "b" below keeps the mark of 1.
	EXPECT_EQ(objects.at("a")->dotSize(), 5.0f);
	EXPECT_EQ(objects.at("b")->dotSize(), 1.0f);
}

TEST(StructureVisualiser, EntriesWithoutValueAreMirroredOnceTheyGetOne)
{
	GenericASC collection;
	auto owned = std::make_unique<GenericAnatomicalStructure>("x");
	AnatomicalStructure& s = *owned;
	collection.addAnatomicalStructure(std::move(owned));
	// Looking up a missing key creates the entry, which then exists without a value. Both entries
	// are in place before the visualiser is made, so it meets them while connecting and not
	// through an added signal.
	s.keypoints()["empty"];
	s.meshes()["none"];
	ASCVisualiser visualiser(collection);
	visualiser.onAdd(&s);
	auto& mirror = static_cast<AnatomicalStructureVisualiser&>(*visualiser.anatomicalStructureVisualisers().at(&s));
	EXPECT_TRUE(mirror.keypoints().objects().empty());
	EXPECT_TRUE(mirror.meshes().objects().empty());
	// The pass comes while there is nothing to style. The objects made later must be styled on
	// creation, which is why the point is expected to be visible without another pass.
	visualiser.updateAll();
	s.keypoints()["empty"].set(Eigen::Vector3d(1, 1, 1));
	s.meshes()["none"].set(cubeMesh(5));
	EXPECT_EQ(mirror.keypoints().objects().size(), 1u);
	EXPECT_TRUE(mirror.keypoints().objects().at("empty")->visible());
	EXPECT_EQ(mirror.meshes().objects().size(), 1u);
}

// A receiver heard before the mirror renames the announced keypoint: the mirror hears the
// rename's own signals first, then the announcement under the old key, which the store no longer
// holds. Its objects must stay keyed as the store is.
TEST(StructureVisualiser, AKeyRenamedByAnEarlierReceiverLeavesNoObjectUnderTheOldKey)
{
	struct Case
	{
		const char* name;
		std::function<void(KeyValueStore<Eigen::Vector3d>&, SignalReceiver&)> connectRenamer;
	};
	const auto renameA = [](KeyValueStore<Eigen::Vector3d>& store, const std::string& key) {
		// The rename sends signals of its own, which call this receiver again with "b". The check
		// keeps it from renaming a second time, when "a" is no longer there.
		if (key == "a")
			store.rename("a", "b");
	};
	const std::vector<Case> cases = {
		{"added", [&](KeyValueStore<Eigen::Vector3d>& store, SignalReceiver& renamer) {
			 store.signalEntryAdded.connect(&renamer, [&store, renameA](const std::string& key, auto&) { renameA(store, key); });
		 }},
		{"changed", [&](KeyValueStore<Eigen::Vector3d>& store, SignalReceiver& renamer) {
			 store.signalEntryChanged.connect(&renamer, [&store, renameA](const std::string& key, const Eigen::Vector3d&, auto&) {
				 renameA(store, key);
			 });
		 }},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		GenericASC collection;
		auto owned = std::make_unique<GenericAnatomicalStructure>("x");
		AnatomicalStructure& s = *owned;
		collection.addAnatomicalStructure(std::move(owned));
		// The value has to exist before the renamer connects: the later set() is then a change. In
		// the other case the key is missing, and the same line adds it.
		if (std::string(c.name) == "changed")
			s.keypoints()["a"].set(Eigen::Vector3d(1, 1, 1));
		SignalReceiver renamer;
		// Connected before the visualiser exists, which puts the renamer ahead of the mirror in
		// the order of receivers.
		c.connectRenamer(s.keypoints(), renamer);
		ASCVisualiser visualiser(collection);
		visualiser.onAdd(&s);
		visualiser.updateAll();
		// One statement starts the whole nested sequence: the store announces "a", the renamer
		// turns it into "b", and the mirror is told of "a" last.
		s.keypoints()["a"].set(Eigen::Vector3d(2, 2, 2));
		// Makes sure that the rename took place; otherwise the comparison of the mirror's keys
		// would be about another situation.
		ASSERT_EQ(s.keypoints().keys(), std::set<std::string>{"b"});
		const auto& objects = static_cast<AnatomicalStructureVisualiser&>(*visualiser.anatomicalStructureVisualisers().at(&s)).keypoints().objects();
		std::set<std::string> mirrored;
		for (const auto& [key, object] : objects)
			mirrored.insert(key);
		EXPECT_EQ(mirrored, std::set<std::string>{"b"});
	}
}

// A receiver heard before the mirror puts a new value under a key as it hears of the key's
// removal: the mirror hears of the addition first, then of the removal, and must keep showing the
// key's new value.
TEST(StructureVisualiser, AKeyFilledAgainByAnEarlierReceiverOfItsRemovalStaysMirrored)
{
	GenericASC collection;
	auto owned = std::make_unique<GenericAnatomicalStructure>("x");
	AnatomicalStructure& s = *owned;
	collection.addAnatomicalStructure(std::move(owned));
	s.keypoints()["a"].set(Eigen::Vector3d(1, 1, 1));
	s.meshes().set("m", cubeMesh(5));
	SignalReceiver refiller;
	// Runs while take() is still at work, so the store holds "a" again by the time take() returns.
	// The visualiser is made after this connection and therefore hears of the removal later than
	// the refiller does.
	s.keypoints().signalEntryRemoved.connect(&refiller, [&](const std::string& key, const Eigen::Vector3d&) {
		s.keypoints()[key].set(Eigen::Vector3d(3, 3, 3));
	});
	s.meshes().signalEntryRemoved.connect(&refiller, [&](const std::string& key, Mesh&) { s.meshes().set(key, cubeMesh(7)); });
	ASCVisualiser visualiser(collection);
	visualiser.onAdd(&s);
	visualiser.updateAll();
	auto& mirror = static_cast<AnatomicalStructureVisualiser&>(*visualiser.anatomicalStructureVisualisers().at(&s));

	// For the keypoint the value goes from (1, 1, 1) to none to (3, 3, 3) within this call.
	// Dropping the object on the late removal signal would leave the new value without one.
	s.keypoints().take("a");
	s.meshes().take("m");
	// Confirms that the refill happened before the mirror is judged by it.
	ASSERT_TRUE(s.keypoints().contains("a"));
	ASSERT_TRUE(s.meshes().contains("m"));
	ASSERT_EQ(mirror.keypoints().objects().count("a"), 1u);
	EXPECT_EQ(mirror.keypoints().objects().at("a")->point(), Eigen::Vector3d(3, 3, 3));
	ASSERT_EQ(mirror.meshes().objects().count("m"), 1u);
	// The address has to be that of the refilled cube, as the removed one is gone with the
	// discarded result of take().
	EXPECT_EQ(mirror.meshes().objects().at("m")->mesh(), s.meshes().at("m").value().get());
}

TEST(StructureVisualiser, RestylePassGoesOnPastAKeyTheStoreNoLongerHolds)
{
	ShownCollection shown;
	AnatomicalStructure& s = *shown.structure;
	for (const char* key : {"a", "b", "c"})
		s.keypoints()[key].set(Eigen::Vector3d(0, 0, 0));
	{
		// The mirror misses the removal and keeps an object for "a".
		SignalBlocker blocker(s.keypoints().signalEntryRemoved);
		// With the signal blocked, the store holds "b" and "c" while the mirror still has three
		// objects.
		s.keypoints().take("a");
	}
	// In key order "b" and "c" come after the stale "a", so a pass that gave up there would leave
	// them as they were.
	s.keypoints().at("c").modifyAttributes([](Properties& p) { p.setParam("hidden", true); });
	addRule(shown.collection, "Keypoints", [](Properties& p) { p.setParam("point_size", 9.0f); });
	shown.visualiser->updateAll();
	const auto& objects = shown.structureVisualiser().keypoints().objects();
	// The pass steps over the stale object without removing it, hence three and not two.
	ASSERT_EQ(objects.size(), 3u);
	EXPECT_FALSE(objects.at("c")->visible());
	EXPECT_EQ(objects.at("b")->dotSize(), 9.0f);
}

TEST(StructureVisualiser, ReplacedObjectForAKeyWithoutGlObjectIsMirrored)
{
	ShownCollection shown;
	AnatomicalStructure& s = *shown.structure;
	{
		// Blocked for this scope only: the mirror misses the addition, but hears of the
		// replacement below.
		SignalBlocker blocker(s.meshes().signalEntryAdded);
		s.meshes().set("m", cubeMesh(5));
	}
	EXPECT_TRUE(shown.structureVisualiser().meshes().objects().empty());
	// For the mirror this is a replacement under a key it has no object for, so it has to create
	// one instead of swapping.
	s.meshes().at("m").set(cubeMesh(6));
	const auto& objects = shown.structureVisualiser().meshes().objects();
	ASSERT_EQ(objects.size(), 1u);
	EXPECT_EQ(objects.at("m")->mesh(), s.meshes().at("m").value().get());
}

/// A shown structure holding a mesh "m", a one-point cloud "c" and a graph "g".
class ShownMeshCloudAndGraph : public ::testing::Test
{
protected:
	ShownMeshCloudAndGraph()
	{
		// Shown before the elements are added, so their objects enter the view through signals.
		shown.show(view);
		s.meshes().set("m", cubeMesh(5));
		s.pointclouds().set("c", onePointAt(1));
		s.graphs().set("g", std::make_unique<Graph>());
	}

	// The order of these members matters: the view is declared before the collection shown in it
	// and so outlives it, and the reference can be bound only once "shown" exists.
	GlVolumeView view;
	ShownCollection shown;
	AnatomicalStructure& s = *shown.structure;
};

TEST_F(ShownMeshCloudAndGraph, AnObjectSwappedInsideModifyGetsNewGlObjectsInEveryView)
{
	// The references name the entries, not their values, so they stay valid while the objects
	// inside are exchanged.
	auto& meshEntry = s.meshes().at("m");
	auto& cloudEntry = s.pointclouds().at("c");
	auto& graphEntry = s.graphs().at("g");
	// The signal carries the entry's current object; the one the GL objects were made from is gone.
	meshEntry.modify([&] { meshEntry.value() = cubeMesh(7); });
	// The assignment destroys the former cloud before modify() signals, so the mirror must tell
	// that the object differs without touching the old one.
	cloudEntry.modify([&] { cloudEntry.value() = onePointAt(2); });
	graphEntry.modify([&] { graphEntry.value() = std::make_unique<Graph>(); });

	AnatomicalStructureVisualiser& visualiser = shown.structureVisualiser();
	// Fetched after the swaps, since the GL objects made for the former values are no longer
	// there.
	const GlMesh& surface = *visualiser.meshes().objects().at("m");
	const GlMeshOutline& outline = *visualiser.meshOutlines().objects().at("m");
	const GlPointCloud& points = *visualiser.pointClouds().objects().at("c");
	const GlGraph& graph = *visualiser.graphs().objects().at("g");
	EXPECT_EQ(surface.mesh(), meshEntry.value().get());
	EXPECT_EQ(outline.mesh(), meshEntry.value().get());
	EXPECT_EQ(points.pointCloud(), cloudEntry.value().get());
	EXPECT_EQ(graph.graph(), graphEntry.value().get());
	// One object from the fixture and one from the swap.
	EXPECT_EQ(visualiser.meshes().createdCount(), 2u);
	EXPECT_EQ(visualiser.pointClouds().createdCount(), 2u);
	EXPECT_EQ(visualiser.graphs().createdCount(), 2u);
	// The list type is spelled out because the pointers are of four different types, from which no
	// common one would be deduced.
	for (const GlObject* object : std::initializer_list<const GlObject*>{&surface, &outline, &points, &graph})
		EXPECT_TRUE(view.contains(object)) << object->typeName();
	EXPECT_EQ(objectsIn(view, "GlMesh"), 1u);
	// A cube of edge 7 around the origin reaches 3.5; the fixture's cube of 5 would give 2.5.
	EXPECT_EQ(surface.bounds().max().x(), 3.5);

	// An edit in place keeps the objects.
	meshEntry.modify([&] { meshEntry.value()->setVertex(0, Eigen::Vector3d(-9, -9, -9)); });
	EXPECT_EQ(visualiser.meshes().createdCount(), 2u);
	// Same address as before the edit, so the view didn't have to exchange anything.
	EXPECT_EQ(visualiser.meshes().objects().at("m").get(), &surface);
}

TEST(StructureVisualiser, AnObjectTakenOutWithoutSignalTakesItsGlObjectsWithIt)
{
	KESTRION_REQUIRE_GL();
	GlVolumeView view;
	view.setSize(16, 16);
	ShownCollection shown;
	shown.show(view);
	AnatomicalStructure& s = *shown.structure;
	s.meshes().set("m", cubeMesh(5));
	auto cloud = std::make_unique<PointCloud>();
	cloud->addPoint(Eigen::Vector3d(1, 0, 0));
	s.pointclouds().set("c", std::move(cloud));
	s.graphs().set("g", std::make_unique<Graph>());
	// Taken as a baseline before the values go; the surface, the outline, the points and the graph
	// make up the four objects subtracted below.
	const std::size_t shownBefore = view.objects().size();
	// Out of the entries without a word, then dropped.
	s.meshes().at("m").takeValue().reset();
	// takeValue() empties the entry without a signal, so the mirror can only learn of it from the
	// end of the object itself.
	s.pointclouds().at("c").takeValue().reset();
	s.graphs().at("g").takeValue().reset();
	AnatomicalStructureVisualiser& visualiser = shown.structureVisualiser();
	EXPECT_TRUE(visualiser.meshes().objects().empty());
	EXPECT_TRUE(visualiser.meshOutlines().objects().empty());
	EXPECT_TRUE(visualiser.pointClouds().objects().empty());
	EXPECT_TRUE(visualiser.graphs().objects().empty());
	EXPECT_EQ(view.objects().size(), shownBefore - 4);
	// Drawing would reach for the destroyed mesh, cloud or graph if an object made from them were
	// still in the view.
	EXPECT_FALSE(view.render().empty());
	// The entries are still in the stores, only without values, and the pass has to get past them.
	shown.visualiser->updateAll();

	// A value set again later is shown from the new object.
	s.meshes().at("m").set(cubeMesh(9));
	// The assertion comes first because at() throws for a missing key.
	ASSERT_EQ(visualiser.meshes().objects().count("m"), 1u);
	EXPECT_EQ(visualiser.meshes().objects().at("m")->mesh(), s.meshes().at("m").value().get());
	EXPECT_TRUE(view.contains(visualiser.meshOutlines().objects().at("m").get()));
}

TEST_F(ShownMeshCloudAndGraph, AnObjectTakenOutAndKeptLeavesTheEntrysNextObjectShown)
{
	// Out of the entries without a word and kept elsewhere; the entries then get new objects.
	std::unique_ptr<Mesh> mesh = s.meshes().at("m").takeValue();
	// The former objects stay alive in these locals, so nothing tells the mirror yet that they
	// have left their entries.
	std::unique_ptr<PointCloud> points = s.pointclouds().at("c").takeValue();
	std::unique_ptr<Graph> graph = s.graphs().at("g").takeValue();
	s.meshes().at("m").set(cubeMesh(9));
	s.pointclouds().at("c").set(onePointAt(1));
	s.graphs().at("g").set(std::make_unique<Graph>());

	AnatomicalStructureVisualiser& visualiser = shown.structureVisualiser();
	// Used before and after the former objects are destroyed. An assertion that fails in here
	// leaves just the lambda, not the test.
	auto expectShownFromTheEntries = [&] {
		ASSERT_EQ(visualiser.meshes().objects().count("m"), 1u);
		ASSERT_EQ(visualiser.meshOutlines().objects().count("m"), 1u);
		ASSERT_EQ(visualiser.pointClouds().objects().count("c"), 1u);
		ASSERT_EQ(visualiser.graphs().objects().count("g"), 1u);
		EXPECT_EQ(visualiser.meshes().objects().at("m")->mesh(), s.meshes().at("m").value().get());
		EXPECT_EQ(visualiser.meshOutlines().objects().at("m")->mesh(), s.meshes().at("m").value().get());
		EXPECT_EQ(visualiser.pointClouds().objects().at("c")->pointCloud(), s.pointclouds().at("c").value().get());
		EXPECT_EQ(visualiser.graphs().objects().at("g")->graph(), s.graphs().at("g").value().get());
		EXPECT_TRUE(view.contains(visualiser.meshes().objects().at("m").get()));
		EXPECT_TRUE(view.contains(visualiser.graphs().objects().at("g").get()));
	};
	expectShownFromTheEntries();
	// The objects taken out go their own way.
	mesh.reset();
	// The end of an object taken out earlier must not remove what is now shown under its key: "c"
	// belongs to the new cloud.
	points.reset();
	graph.reset();
	expectShownFromTheEntries();
	EXPECT_EQ(objectsIn(view, "GlMesh"), 1u);
}

TEST(StructureVisualiser, AValueTakenOutWithoutSignalIsHiddenAtTheNextRestyleUntilTheEntryGetsAnother)
{
	GlVolumeView view;
	ShownCollection shown;
	shown.show(view);
	AnatomicalStructure& s = *shown.structure;
	s.keypoints()["k"].set(Eigen::Vector3d(1, 2, 3));
	s.planes()["p"].set(Eigen::Vector4d(0, 0, 1, -3));
	s.splines().set("s", std::make_unique<Spline>(std::vector<Eigen::Vector3d>{Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones()}));
	// Switches the elements on, planes with their patch included, so that being hidden later is a
	// real change.
	addRule(shown.collection, "*", [](Properties& p) {
		p.setParam("visibility", true);
		p.setParam("show_only_plane_normals", false);
	});
	shown.visualiser->updateAll();
	AnatomicalStructureVisualiser& visualiser = shown.structureVisualiser();
	// Held across the removals and read afterwards: for these three kinds the objects stay in the
	// mirror and are only hidden when the value is missing.
	const GlPoint& point = *visualiser.keypoints().objects().at("k");
	const GlPlane& plane = *visualiser.planes().objects().at("p");
	const GlSpline& spline = *visualiser.splines().objects().at("s");
	ASSERT_TRUE(point.visible() && plane.visible() && spline.visible());

	s.keypoints().at("k").takeValue();
	s.planes().at("p").takeValue();
	// Kept alive so that the spline's object is hidden because its entry is empty, not because the
	// spline ended.
	std::unique_ptr<Spline> kept = s.splines().at("s").takeValue();
	// Taking the values sent no signal, so it takes a pass for the mirror to notice the empty
	// entries.
	shown.visualiser->updateAll();
	EXPECT_FALSE(point.visible());
	EXPECT_FALSE(plane.visible());
	EXPECT_FALSE(spline.visible());

	s.keypoints().at("k").set(Eigen::Vector3d(4, 5, 6));
	// The same object comes back, and at once: set() signals, so no further pass is needed.
	EXPECT_TRUE(point.visible());
	EXPECT_EQ(point.point(), Eigen::Vector3d(4, 5, 6));
}

TEST(CollectionVisualiser, PseudoClassesFollowSelectionFocusAndTheOwnContent)
{
	GenericASC collection;
	std::vector<AnatomicalStructure*> structures;
	for (int i = 0; i < 2; ++i)
	{
		auto s = std::make_unique<GenericAnatomicalStructure>("s" + std::to_string(i));
		structures.push_back(s.get());
		collection.addAnatomicalStructure(std::move(s));
	}
	ASCVisualiser visualiser(collection);
	using Set = std::set<std::string>;
	// The sets are compared whole, so each pair must contribute exactly one of its two forms.
	EXPECT_EQ(visualiser.pseudoClasses(*structures[0]), (Set{"!focus", "!selected", "!any-selected", "!is2d", "!projective"}));
	// The own content is index −1: "focus" exactly while nothing has the focus.
	EXPECT_TRUE(visualiser.pseudoClasses(collection).count("focus"));
	// Structure 1 is selected and structure 0 has the focus. The two are independent, so structure
	// 0 ends up as "focus" together with "!selected".
	collection.setSelection(Selection({1}, 0));
	EXPECT_EQ(visualiser.pseudoClasses(*structures[0]), (Set{"focus", "!selected", "any-selected", "!is2d", "!projective"}));
	EXPECT_EQ(visualiser.pseudoClasses(*structures[1]), (Set{"!focus", "selected", "any-selected", "!is2d", "!projective"}));
	EXPECT_TRUE(visualiser.pseudoClasses(collection).count("!focus"));

	GenericASC flat(true);
	// The flag given to the collection above is what turns "!is2d" into "is2d"; no view takes
	// part.
	ASCVisualiser flatVisualiser(flat);
	EXPECT_TRUE(flatVisualiser.pseudoClasses(flat).count("is2d"));
}

TEST(CollectionVisualiser, StructuresEnterAndLeaveEveryRememberedView)
{
	GlVolumeView a, b;
	auto collection = std::make_unique<GenericASC>();
	collection->keypoints()["own"].set(Eigen::Vector3d::Zero());
	auto visualiser = std::make_unique<ASCVisualiser>(*collection);
	// Two steps: the remembered set is where objects made later will go, and addToViews() puts in
	// those that exist already.
	visualiser->views() = {&a, &b};
	visualiser->addToViews(visualiser->views());
	EXPECT_EQ(a.objects().size(), 1u);

	auto added = std::make_unique<GenericAnatomicalStructure>("later");
	added->keypoints()["k"].set(Eigen::Vector3d::Ones());
	AnatomicalStructure* structure = added.get();
	collection->addAnatomicalStructure(std::move(added));
	// The structure entered by itself when the collection announced it, bringing its one keypoint
	// in addition to the collection's own.
	EXPECT_EQ(a.objects().size(), 2u);
	EXPECT_EQ(b.objects().size(), 2u);
	// Styled on entry, as no pass of updateAll was made.
	EXPECT_TRUE(b.objects().back()->visible());

	// Takes the objects out but leaves the view remembered, so it is erased separately; otherwise
	// later objects would still enter it. The view is named in a set of its own, apart from the
	// one that is changed next.
	visualiser->removeFromViews(std::set<GlView*>{&b});
	visualiser->views().erase(&b);
	EXPECT_TRUE(b.objects().empty());
	EXPECT_EQ(a.objects().size(), 2u);

	// The structure is kept alive, so its object leaves the view because the structure left the
	// collection, not because it ended.
	std::unique_ptr<AnatomicalStructure> taken = collection->takeAnatomicalStructure(structure);
	EXPECT_EQ(a.objects().size(), 1u);
	visualiser.reset();
	// The collection's own keypoint still exists; its object goes with the visualiser.
	EXPECT_TRUE(a.objects().empty());
}

TEST(CollectionVisualiser, AViewThatGoesAfterTheCollectionIsForgottenAsBefore)
{
	auto collection = std::make_unique<GenericASC>();
	auto goes = std::make_unique<GlVolumeView>();
	GlVolumeView stays;
	ASCVisualiser visualiser(*collection);
	// The views are remembered while the collection is alive. Forgetting one that ends must still
	// work after the visualiser has been detached.
	visualiser.views() = {goes.get(), &stays};
	visualiser.addToViews(visualiser.views());
	collection.reset();
	ASSERT_TRUE(visualiser.detached());
	goes.reset();
	EXPECT_EQ(visualiser.views(), (std::set<GlView*>{&stays}));
	GlPoint object;
	// Put in directly, without the visualiser, to give the next call something to find.
	stays.addObject(&object);
	// Walks the remembered views, so a view that had ended but was still in the set would be used
	// here.
	visualiser.removeFromViews(&object);
	// Adds nothing: the detached visualiser has no content left to show, and the view stays empty.
	visualiser.addToViews(visualiser.views());
	EXPECT_TRUE(stays.objects().empty());
}

TEST(GlView, IsAnOrderedSetAndOffersEveryObjectADraw)
{
	GlVolumeView view;
	GlPoint first, second;
	view.addObject(&first);
	view.addObject(&second);
	// Adding an object again neither duplicates nor moves it. The list goes from {first, second}
	// to {first} with the removal, which can be repeated without effect, and back to {first,
	// second} with the last addition at the end.
	view.addObject(&first);
	view.removeObject(&second);
	view.removeObject(&second);
	view.addObject(&second);
	EXPECT_EQ(view.objects(), (std::vector<GlObject*>{&first, &second}));
}

TEST(StructureVisualiser, AddingAStructureAgainReplacesItsVisualiserInEveryView)
{
	GlVolumeView first, second;
	ShownCollection shown;
	AnatomicalStructure& s = *shown.structure;
	s.keypoints()["a"].set(Eigen::Vector3d(1, 2, 3));
	s.meshes().set("m", cubeMesh(10));
	shown.show(first);
	shown.show(second);
	// Kept for its address alone, as the visualiser behind it is replaced below.
	const AnatomicalStructureVisualiserBase* before = shown.visualiser->anatomicalStructureVisualisers().at(shown.structure).get();
	const std::size_t objects = first.objects().size();
	// One object for the keypoint and two for the mesh.
	ASSERT_EQ(objects, 3u);

	// The structure already has a visualiser, which must give up its objects in both views before
	// they would appear twice.
	shown.visualiser->onAdd(shown.structure);
	AnatomicalStructureVisualiser& now = shown.structureVisualiser();
	EXPECT_NE(&now, before);
	EXPECT_EQ(shown.visualiser->anatomicalStructureVisualisers().size(), 1u);
	// The old objects left both views; the new ones are there once.
	for (const GlView* view : {&first, &second})
	{
		EXPECT_EQ(view->objects().size(), objects);
		EXPECT_TRUE(view->contains(now.keypoints().objects().at("a").get()));
		EXPECT_TRUE(view->contains(now.meshes().objects().at("m").get()));
		EXPECT_TRUE(view->contains(now.meshOutlines().objects().at("m").get()));
	}
	// The new objects come styled from being added, without a pass.
	EXPECT_TRUE(now.keypoints().objects().at("a")->visible());
}

TEST_F(ShownMeshCloudAndGraph, AGraphDroppedByAListenerToItsDisplayOptionsEndsItsRestyle)
{
	// A second graph, whose key sorts after "g", shows whether the pass continues once "g" is
	// gone.
	s.graphs().set("h", std::make_unique<Graph>());
	// The options are a component of the graph itself, so they end together with it.
	auto* options = s.graphs().at("g").value()->components().get<GlGraph::DisplayOptions>();
	ASSERT_NE(options, nullptr);
	// The result of take() is discarded, so the graph and its options are destroyed while the
	// restyle that set the colour is still running.
	options->lineColor.signalValueChanged.connect([&] { s.graphs().take("g"); });
	addRule(shown.collection, "Graphs", [](Properties& p) {
		p.setParam("color_line", Eigen::Vector4d(1, 0, 0, 1));
		// One more option to write besides the colour. For "g" the restyle must not touch it once
		// the listener has dropped the graph.
		p.setParam("point_size", 3.0);
	});
	shown.visualiser->updateAll();
	EXPECT_FALSE(s.graphs().contains("g"));
	EXPECT_EQ(shown.structureVisualiser().graphs().objects().count("g"), 0u);
	EXPECT_EQ(objectsIn(view, "GlGraph"), 1u);
	// The pass goes on to the elements after it.
	const auto* later = s.graphs().at("h").value()->components().get<GlGraph::DisplayOptions>();
	ASSERT_NE(later, nullptr);
	EXPECT_EQ(later->lineColor.value(), Eigen::Vector4d(1, 0, 0, 1));
	// Both parameters reached "h", so its restyle ran to the end.
	EXPECT_EQ(later->pointSize.value(), 3.0);
}

TEST_F(ShownMeshCloudAndGraph, AMeshDroppedByAListenerToItsOutlineEndsTheOutlinesRestyle)
{
	// Valid only until the listener runs, because the outline is removed along with its mesh; it
	// isn't used after the pass.
	GlMeshOutline& outline = *shown.structureVisualiser().meshOutlines().objects().at("m");
	// Here the options belong to the GL object and not to the mesh. Taking the mesh makes the
	// mirror drop the outline whose restyle is under way.
	outline.options().color.signalValueChanged.connect([&] { s.meshes().take("m"); });
	addRule(shown.collection, "Meshes", [](Properties& p) {
		p.setParam("visibility_outline", true);
		p.setParam("color_outline", Eigen::Vector4d(1, 0, 0, 1));
		// The colour sets off the listener, and the width is a further option that must not be
		// written to an outline already gone.
		p.setParam("outline_width", 4.0);
	});
	shown.visualiser->updateAll();
	EXPECT_FALSE(s.meshes().contains("m"));
	EXPECT_TRUE(shown.structureVisualiser().meshOutlines().objects().empty());
	EXPECT_EQ(objectsIn(view, "GlMeshOutline"), 0u);
}

TEST_F(ShownMeshCloudAndGraph, AStructureDroppedByAListenerToAGraphsOptionsEndsTheRestyle)
{
	auto* options = s.graphs().at("g").value()->components().get<GlGraph::DisplayOptions>();
	ASSERT_NE(options, nullptr);
	// Goes one level further up: the discarded result ends the structure with all its stores, and
	// its visualiser goes as well, all from inside the restyle of one graph. The reference s must
	// not be used after the pass.
	options->lineColor.signalValueChanged.connect([&] { shown.collection.takeAnatomicalStructure(&s); });
	addRule(shown.collection, "Graphs", [](Properties& p) { p.setParam("color_line", Eigen::Vector4d(1, 0, 0, 1)); });
	shown.visualiser->updateAll();
	EXPECT_EQ(shown.collection.numAnatomicalStructures(), 0);
	// The collection's visualiser has to survive the loss of an entry from this map while its pass
	// is running.
	EXPECT_TRUE(shown.visualiser->anatomicalStructureVisualisers().empty());
	EXPECT_EQ(objectsIn(view, "GlGraph"), 0u);
	EXPECT_EQ(objectsIn(view, "GlMesh"), 0u);
}

TEST_F(ShownMeshCloudAndGraph, AVisualiserDroppedByAListenerToAGraphsOptionsEndsTheRestyle)
{
	auto* options = s.graphs().at("g").value()->components().get<GlGraph::DisplayOptions>();
	ASSERT_NE(options, nullptr);
	// Destroys the very object whose updateAll() is on the call stack, so on the way back nothing
	// of the visualiser may be read, neither the graph's objects nor the map of structures.
	options->lineColor.signalValueChanged.connect([&] {
		shown.visualiser->removeFromViews(shown.visualiser->views());
		shown.visualiser.reset();
	});
	addRule(shown.collection, "Graphs", [](Properties& p) { p.setParam("color_line", Eigen::Vector4d(1, 0, 0, 1)); });
	shown.visualiser->updateAll();
	// The pointer was set when the pass began and is empty when it returns, so it can't be used
	// for anything further.
	EXPECT_EQ(shown.visualiser, nullptr);
	// The view outlives the visualiser and holds bare pointers, so an object left in its list
	// would dangle.
	EXPECT_TRUE(view.objects().empty());
}
