// The collection display handler through the host's views, as the host drives it.
#include "tests/anatomy/display/visualisers/VisualiserFixtures.h"
#include "tests/support/QtApplication.h"

#include "anatomy/display/visualisers/ASCDataDisplayHandler.h"
#include "host/graph/Graph.h"
#include "tests/support/LogCapture.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/gui/PropertiesWidget.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>

#include <functional>

using namespace Kestrion;
using namespace Kestrion::Testing;

namespace
{
/// Counts restyles; optionally does something while restyling.
class CountingVisualiser : public ASCVisualiser
{
public:
	using ASCVisualiser::ASCVisualiser;
	// The count goes up before the base class works and the callback runs after it, so a nested
	// restyle would show as a second count.
	void updateAll() override
	{
		++updates;
		ASCVisualiser::updateAll();
		if (duringUpdate)
			duringUpdate();
	}
	int updates = 0;
	// Empty unless a test sets it. What it captures must outlive it, or it must be cleared first.
	std::function<void()> duringUpdate;
};

// Its factory makes a CountingVisualiser for whichever collection it is given, which is what makes
// the static_cast in Display::visualiser valid.
class GenericHandler : public ASCDataDisplayHandlerBase
{
public:
	GenericHandler()
		: ASCDataDisplayHandlerBase([](AnatomicalStructureCollection& c) { return std::make_unique<CountingVisualiser>(c); })
	{
	}
};

/// A display with the handler under test, a 3D view, a 3D slice view and a 2D slice view.
struct Display
{
	// Not owned: the handler belongs to the list handed to the display and goes with it.
	GenericHandler* handler = nullptr;
	std::unique_ptr<DisplayWidgetMulti> display;
	InteractiveView* volume = nullptr;
	InteractiveView* slice3d = nullptr;
	InteractiveView* slice2d = nullptr;

	Display()
	{
		auto handlers = std::make_unique<GUI::DisplayHandlers>();
		auto owned = std::make_unique<GenericHandler>();
		// The pointer is taken before ownership moves into the handler list, as it cannot be had
		// from the unique_ptr afterwards.
		handler = owned.get();
		handlers->add(std::move(owned));
		display = std::make_unique<DisplayWidgetMulti>(std::move(handlers));
		volume = display->addView(std::make_unique<GlVolumeView>());
		slice3d = display->addView(std::make_unique<GlSliceView>(true));
		slice2d = display->addView(std::make_unique<GlSliceView>(false));
	}
	// Null for a collection the handler has no visualiser for; the cast passes null through.
	CountingVisualiser* visualiser(const Data& data) const { return static_cast<CountingVisualiser*>(handler->visualiser(data)); }
};

// Structures are named L1, L2 and so on, with one keypoint each, 30 apart along z: three
// structures lie at z = 0, 30 and 60.
std::unique_ptr<GenericASC> collectionWith(int structures, bool is2D = false)
{
	auto collection = std::make_unique<GenericASC>(is2D);
	for (int i = 0; i < structures; ++i)
	{
		auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L" + std::to_string(i + 1));
		structure->keypoints()["Kestrion.Spine.Vertebra.Body.Center"].set(Eigen::Vector3d(0, 0, 30.0 * i));
		collection->addAnatomicalStructure(std::move(structure));
	}
	return collection;
}
}

// Table-driven: a case runs its steps on a fresh display with a collection of three structures and
// another of one. The loop then compares the visualiser, its views, the handler's connections and
// the selection signals with what the case expects.
TEST(CollectionDisplayHandler, ShowHideAndDeletionKeepOneVisualiserPerCollectionWithItsConnections)
{
	// Per collection: the deletion hook and three restyle connections on the handler's receiver;
	// the display options are followed by a watch of their own.
	constexpr std::size_t perCollection = 4;
	struct Case
	{
		const char* name;
		bool is2D;
		// The other collection comes as a reference to its owner, so that a step can delete it.
		std::function<void(Display&, GenericASC&, std::unique_ptr<GenericASC>&)> steps;
		bool hasVisualiser;
		// Pointers to members, because the table is built before the display of a case exists; the
		// loop resolves them on that display.
		std::vector<InteractiveView* Display::*> views;
		std::size_t connections;
		// Each show that reaches the handler emits once, also when repeated or when the view
		// cannot display the collection. A showData that the view refuses adds none, nor does
		// hiding.
		int selectionEmissions;
	};
	const std::vector<Case> cases = {
		{"show once", false, [](Display& d, GenericASC& c, std::unique_ptr<GenericASC>&) { d.volume->showData(&c); }, true, {&Display::volume},
			perCollection, 1},
		{"show twice in one view", false,
			[](Display& d, GenericASC& c, std::unique_ptr<GenericASC>&) {
				d.volume->showData(&c);
				// The second show emits the selection signal again but must add neither a view nor
				// connections: four stay four.
				d.volume->showData(&c);
			},
			true, {&Display::volume}, perCollection, 2},
		{"two views", false,
			[](Display& d, GenericASC& c, std::unique_ptr<GenericASC>&) {
				d.volume->showData(&c);
				d.slice3d->showData(&c);
			},
			true, {&Display::volume, &Display::slice3d}, perCollection, 2},
		// The view refuses what its handler cannot show there; asked all the same, the handler
		// makes the visualiser but adds no view.
		{"3D collection in a 2D slice", false,
			[](Display& d, GenericASC& c, std::unique_ptr<GenericASC>&) {
				EXPECT_FALSE(d.slice2d->showData(&c));
				EXPECT_FALSE(d.slice2d->isVisible(&c));
				d.handler->show(c, *d.slice2d);
			},
			true, {}, perCollection, 1},
		{"2D collection in a volume view", true,
			[](Display& d, GenericASC& c, std::unique_ptr<GenericASC>&) {
				EXPECT_FALSE(d.volume->showData(&c));
				d.handler->show(c, *d.volume);
			},
			true, {}, perCollection, 1},
		{"2D collection in a 2D slice", true, [](Display& d, GenericASC& c, std::unique_ptr<GenericASC>&) { d.slice2d->showData(&c); }, true,
			{&Display::slice2d}, perCollection, 1},
		{"hidden from one of two views", false,
			[](Display& d, GenericASC& c, std::unique_ptr<GenericASC>&) {
				d.volume->showData(&c);
				d.slice3d->showData(&c);
				d.slice3d->hideData(&c);
				// The collection was never shown in this view, so hiding it here must change
				// nothing.
				d.slice2d->hideData(&c);
			},
			true, {&Display::volume}, perCollection, 2},
		{"hidden but never shown", false, [](Display& d, GenericASC& c, std::unique_ptr<GenericASC>&) { d.volume->hideData(&c); }, false, {}, 0, 0},
		{"view closed", false,
			[](Display& d, GenericASC& c, std::unique_ptr<GenericASC>&) {
				d.volume->showData(&c);
				d.slice3d->showData(&c);
				d.display->removeView(d.slice3d);
				// The closed view is gone, so the pointer is cleared; the expected views name the
				// volume view alone and never read it.
				d.slice3d = nullptr;
			},
			true, {&Display::volume}, perCollection, 2},
		{"another collection deleted", false,
			[](Display& d, GenericASC& c, std::unique_ptr<GenericASC>& other) {
				d.volume->showData(&c);
				d.volume->showData(other.get());
				// With both collections shown there are 2 x 4 = 8 connections; the deletion has to
				// take away the other's four and leave the first one's.
				other.reset();
			},
			true, {&Display::volume}, perCollection, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Display display;
		// Declared after the display, so both collections are destroyed while the handler still
		// exists.
		auto collection = collectionWith(3, c.is2D);
		auto other = collectionWith(1);
		int emissions = 0;
		// Connected before the steps, so that the very first show is counted too.
		collection->signalSelectionChanged.connect([&] { ++emissions; });
		c.steps(display, *collection, other);
		CountingVisualiser* visualiser = display.visualiser(*collection);
		ASSERT_EQ(visualiser != nullptr, c.hasVisualiser);
		EXPECT_EQ(display.handler->connectionCount(), c.connections);
		EXPECT_EQ(emissions, c.selectionEmissions);
		if (other)
		{
			// The other collection was not shown in the cases that keep it, so the query must find
			// no visualiser and must not make one.
			EXPECT_EQ(display.visualiser(*other), nullptr);
		}
		// The checks below read the visualiser, and the case that never shows the collection has
		// none.
		if (!visualiser)
			continue;
		std::set<GlView*> expected;
		for (InteractiveView* Display::*view : c.views)
			expected.insert((display.*view)->view());
		EXPECT_EQ(visualiser->views(), expected);
		EXPECT_EQ(visualiser->anatomicalStructureVisualisers().size(), 3u);
		// A view holds objects exactly when it is expected to show the collection. The loop asks
		// the display for its views, so a closed one is not touched.
		for (InteractiveView* view : display.display->views())
			EXPECT_EQ(view->glView().objects().empty(), !expected.count(view->view())) << view->glView().viewKind();
		// No case closes the volume view or the 2D slice view, so both pointers are still valid
		// here.
		EXPECT_EQ(display.handler->canBeShownInView(collection.get(), *display.volume), !c.is2D);
		EXPECT_EQ(display.handler->canBeShownInView(collection.get(), *display.slice2d), c.is2D);
	}
}

// Runs kinds of change one after the other against one shown collection, counting restyles for
// each, then a restyle that causes a change itself, then the deletion.
TEST(CollectionDisplayHandler, EveryChangeRestylesOnceAndDeletionDropsTheVisualiser)
{
	Display display;
	auto collection = collectionWith(2);
	display.volume->showData(collection.get());
	CountingVisualiser& visualiser = *display.visualiser(*collection);
	struct Change
	{
		const char* name;
		std::function<void()> make;
	};
	// Fetched before the loop, so that a restyle caused by making the options would not be counted
	// for the first change.
	ASCDisplayOptions& options = *collection->components().getOrCreate<ASCDisplayOptions>();
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	moved(0, 3) = 5.0;
	Properties planesOn;
	planesOn.setParam("showPlanes", true);
	const std::vector<Change> changes = {
		{"focus", [&] { collection->setFocus(1); }},
		{"structures", [&] { collection->signalAnatomicalStructuresChanged.emitSignal(); }},
		{"placement", [&] { collection->setMatrix(moved); }},
		{"display options", [&] { options.configure(&planesOn); }},
		// A sheet switched off elsewhere reaches the handler through the options' change signal.
		{"sheet switched off", [&] { options.getOrAppendStyleSheet("Kestrion System Hidden Attributes")->enabled = false; }},
	};
	for (const Change& change : changes)
	{
		// Read anew for each change, so that the difference covers that change alone.
		const int before = visualiser.updates;
		change.make();
		EXPECT_EQ(visualiser.updates - before, 1) << change.name;
	}

	// A restyle that moves the focus again neither deadlocks nor runs itself again.
	const int before = visualiser.updates;
	visualiser.duringUpdate = [&] { collection->setFocus(0); };
	// The focus was left at 1, so -1 is a real change. Its restyle runs the callback, which sets
	// the focus to 0; the count must rise by one, not two, while the new focus is kept.
	collection->setFocus(-1);
	EXPECT_EQ(visualiser.updates - before, 1);
	EXPECT_EQ(collection->focus(), 0);
	// The callback dereferences the collection, which is deleted next, so it has to be cleared
	// first.
	visualiser.duringUpdate = nullptr;

	EXPECT_FALSE(display.volume->glView().objects().empty());
	{
		// The scope confines the capture to the deletion.
		Log::ScopedCapture capture;
		collection.reset();
		EXPECT_TRUE(capture.texts(Log::Error).empty());
	}
	// The visualiser reference must not be used after the deletion, so the view and the handler
	// are asked instead.
	EXPECT_TRUE(display.volume->glView().objects().empty());
	EXPECT_TRUE(display.volume->visibleData().empty());
	EXPECT_EQ(display.handler->connectionCount(), 0u);
}

// Each way of replacing the options, taken from the fixtures, runs on a fresh display with an open
// panel. The new options must then drive the restyling and the panel as the old ones did.
TEST(CollectionDisplayHandler, ReplacedDisplayOptionsKeepRestylingTheCollectionAndFillThePanel)
{
	TestSupport::ensureApplication();
	Properties planesOn;
	planesOn.setParam("showPlanes", true);
	Properties alpha;
	alpha.setParam("meshAlpha", 0.5);
	for (const auto& [name, replace] : optionReplacements())
	{
		SCOPED_TRACE(name);
		Display display;
		auto collection = collectionWith(2);
		display.volume->showData(collection.get());
		CountingVisualiser& visualiser = *display.visualiser(*collection);
		// The collection has to be shown in the view first, as no panel is made for a view that
		// does not show it.
		std::unique_ptr<QWidget> panel(display.handler->createDisplayOptionsWidget(*collection, *display.display, *display.volume));
		ASSERT_NE(panel, nullptr);

		int updates = visualiser.updates;
		replace(*collection);
		// Looked up again because the earlier options may be gone, and with get rather than
		// getOrCreate, so that the test does not make them itself.
		ASCDisplayOptions* now = collection->components().get<ASCDisplayOptions>();
		ASSERT_NE(now, nullptr) << "options that go are made again";
		// At least one, since a replacement may change the component list more than once. The
		// single changes that follow are counted exactly.
		EXPECT_GE(visualiser.updates - updates, 1) << "the new options restyle the collection";

		updates = visualiser.updates;
		now->configure(&planesOn);
		EXPECT_EQ(visualiser.updates - updates, 1) << "a change of the new options restyles";
		updates = visualiser.updates;
		now->getOrAppendStyleSheet("Kestrion System Hidden Attributes")->enabled = false;
		EXPECT_EQ(visualiser.updates - updates, 1) << "so does a sheet switched off";

		// The panel shows the new options and edits them.
		now->configure(&alpha);
		auto* properties = panel->findChild<PropertiesWidget*>();
		EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(properties->editor("meshAlpha"))->value(), 0.5);
		// showPlanes was switched on through the new options above, and configuring meshAlpha
		// alone leaves it on, so the box must be checked. Unchecking it then has to reach the new
		// options.
		auto* planes = qobject_cast<QCheckBox*>(properties->editor("showPlanes"));
		ASSERT_NE(planes, nullptr);
		EXPECT_TRUE(planes->isChecked());
		planes->setChecked(false);
		EXPECT_FALSE(now->showPlanes.value());

		// The panel and the display are still alive here, so the panel has to notice the deletion
		// and disable itself.
		collection.reset();
		EXPECT_FALSE(panel->isEnabled());
		EXPECT_EQ(display.handler->connectionCount(), 0u);
	}
}

TEST(CollectionDisplayHandler, TheFirstShowGoesOnOnlyWithWhatItsFirstRestyleLeft)
{
	// The first structure's graph gets its display options in the first restyle; a receiver of
	// that takes the structure out, or deletes the collection.
	for (const bool collectionGoes : {false, true})
	{
		SCOPED_TRACE(collectionGoes);
		Display display;
		auto collection = collectionWith(2);
		AnatomicalStructure& first = collection->anatomicalStructure(0);
		// Kept as a reference because the index of this structure drops from 1 to 0 once the first
		// is taken out.
		AnatomicalStructure& second = collection->anatomicalStructure(1);
		auto graph = std::make_unique<Graph>();
		graph->addNode({Eigen::Vector3d(0, 0, 0), 1.0});
		// Taken before the graph moves into the structure, which owns it from then on; the
		// reference ends with the structure or the collection.
		Graph& drawn = *graph;
		first.graphs()["Kestrion.Spine.Canal"].set(std::move(graph));
		// The receiver runs inside showData and destroys the owner of the very list that is
		// signalling, so the handler cannot rely on the structure, or even the collection, after
		// that restyle.
		const auto connection = drawn.components().signalChanged.connect([&] {
			if (collectionGoes)
				collection.reset();
			else
				collection->takeAnatomicalStructure(&first).reset();
		});
		display.volume->showData(collection.get());
		if (collectionGoes)
		{
			// The collection went during its own show, so nothing of it may be left in the handler
			// or the view. The rest of the loop would dereference it and is skipped.
			EXPECT_EQ(display.handler->connectionCount(), 0u);
			EXPECT_TRUE(display.volume->glView().objects().empty());
			continue;
		}
		CountingVisualiser* visualiser = display.visualiser(*collection);
		ASSERT_NE(visualiser, nullptr);
		// One of the two structures was taken out, and the visualiser that is left must belong to
		// the second.
		EXPECT_EQ(visualiser->anatomicalStructureVisualisers().size(), 1u);
		EXPECT_EQ(visualiser->anatomicalStructureVisualisers().count(&second), 1u);
		EXPECT_EQ(visualiser->views(), (std::set<GlView*>{&display.volume->glView()}));
		// The same four as in the table above: the deletion hook and three restyle connections.
		EXPECT_EQ(display.handler->connectionCount(), 4u);
	}
}

TEST(CollectionDisplayHandler, TheFirstShowInAViewItsFirstRestyleClosedShowsNothingThere)
{
	// A receiver of the first restyle closes the view the collection is being shown in.
	Display display;
	auto collection = collectionWith(1);
	auto graph = std::make_unique<Graph>();
	graph->addNode({Eigen::Vector3d(0, 0, 0), 1.0});
	Graph& drawn = *graph;
	collection->anatomicalStructure(0).graphs()["Kestrion.Spine.Canal"].set(std::move(graph));
	// Closing the view destroys it while the collection is still being shown in it, so
	// display.volume must not be read afterwards.
	const auto connection = drawn.components().signalChanged.connect([&] { display.display->removeView(display.volume); });
	display.volume->showData(collection.get());
	CountingVisualiser* visualiser = display.visualiser(*collection);
	ASSERT_NE(visualiser, nullptr);
	// The visualiser belongs to the collection and survives the view. It has no views, yet the
	// handler keeps its four connections.
	EXPECT_TRUE(visualiser->views().empty());
	EXPECT_EQ(display.handler->connectionCount(), 4u);
	// Without this, a later signal from the graph's list would ask the display to remove a view
	// that is already gone.
	connection->disconnect();
	display.slice3d->showData(collection.get());
	EXPECT_EQ(visualiser->views(), (std::set<GlView*>{&display.slice3d->glView()}));
}

TEST(CollectionDisplayHandler, TypesAndAnEmptyFactory)
{
	ASCDataDisplayHandler<GenericASC, ASCVisualiser> generic;
	GenericASC collection;
	GenericAnatomicalStructure structure("Kestrion.Spine.L1");
	EXPECT_TRUE(generic.handlesType(&collection));
	EXPECT_FALSE(generic.handlesType(nullptr));
	// The temporary display lives until the end of the full expression, so its view is valid
	// throughout the call.
	EXPECT_FALSE(generic.canBeShownInView(nullptr, *Display().volume));

	// The braces give an empty factory. Construction accepts it; the first show has to call it,
	// and calling an empty std::function throws std::bad_function_call.
	ASCDataDisplayHandlerBase empty({});
	GUI::DisplayHandlers handlers;
	GUI::View view(std::make_unique<GlVolumeView>(), handlers);
	EXPECT_THROW(empty.show(collection, view), std::bad_function_call);
}

// First the conditions under which no panel is made, then edits in both directions with changes
// and redraws counted, and last the deletion of the collection.
TEST(CollectionDisplayHandler, PanelEditsDisplayParametersWithoutEchoAndStopsWithItsCollection)
{
	TestSupport::ensureApplication();
	Display display;
	auto collection = collectionWith(1);
	// No panel yet, because the collection is not shown anywhere. The next two refusals are for a
	// view that does not show it and for a handler whose panels are disabled.
	EXPECT_EQ(display.handler->createDisplayOptionsWidget(*collection, *display.display, *display.volume), nullptr);
	display.volume->showData(collection.get());
	EXPECT_EQ(display.handler->createDisplayOptionsWidget(*collection, *display.display, *display.slice3d), nullptr);
	display.handler->setDisplayOptionsWidgetDisabled(true);
	EXPECT_EQ(display.handler->createDisplayOptionsWidget(*collection, *display.display, *display.volume), nullptr);
	display.handler->setDisplayOptionsWidgetDisabled(false);
	std::unique_ptr<QWidget> panel(display.handler->createDisplayOptionsWidget(*collection, *display.display, *display.volume));
	ASSERT_NE(panel, nullptr);
	auto* properties = panel->findChild<PropertiesWidget*>();
	ASSERT_NE(properties, nullptr);
	EXPECT_EQ(properties->editor("StyleSheets/name"), nullptr);

	ASCDisplayOptions& options = *collection->components().getOrCreate<ASCDisplayOptions>();
	Properties sheetsBefore;
	// Writes the style sheets out as properties, so that their state before and after the edit can
	// be compared.
	options.styleSheets().configuration(&sheetsBefore);
	int changes = 0;
	options.signalParametersChanged.connect([&] { ++changes; });
	// A baseline rather than zero, since showing the collection may already have caused redraws.
	const std::size_t redraws = display.display->updates();

	// An edit in the panel configures the options once; the refresh it causes edits nothing.
	auto* planes = qobject_cast<QCheckBox*>(properties->editor("showPlanes"));
	ASSERT_NE(planes, nullptr);
	// The edit sets the options, their signal refreshes the panel, and that refresh must not count
	// as another edit: one change and one redraw in all.
	planes->setChecked(true);
	EXPECT_TRUE(options.showPlanes.value());
	EXPECT_EQ(changes, 1);
	Properties sheetsAfter;
	options.styleSheets().configuration(&sheetsAfter);
	EXPECT_NE(sheetsAfter, sheetsBefore) << "the parameter rewrites its rule";
	EXPECT_EQ(display.display->updates(), redraws + 1);

	// A change elsewhere refreshes the panel once and is not written back.
	Properties alpha;
	alpha.setParam("meshAlpha", 0.5);
	options.configure(&alpha);
	// One change from the panel edit and one from this call; a write-back by the refreshed panel
	// would make it three.
	EXPECT_EQ(changes, 2);
	EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(properties->editor("meshAlpha"))->value(), 0.5);
	EXPECT_EQ(display.display->updates(), redraws + 2);

	// The options reference ends with the collection, so from here on the panel alone is used.
	collection.reset();
	EXPECT_FALSE(panel->isEnabled());
	planes->setChecked(false);  // nothing left to edit, nothing touched
}

// The collection carries no options, kept out by a receiver of the list: the panel makes them as
// it opens or as it is edited, and the receiver takes them out again or deletes the collection.
TEST(CollectionDisplayHandler, APanelLetsGoOfOptionsTakenOutAsItMakesThemAndOfACollectionDeletedThen)
{
	TestSupport::ensureApplication();
	for (const bool deleteCollection : {false, true})
		for (const bool atEdit : {false, true})
		{
			SCOPED_TRACE(std::string(deleteCollection ? "collection deleted" : "options taken out") + (atEdit ? " at an edit" : " as the panel opens"));
			Display display;
			auto collection = collectionWith(1);
			display.volume->showData(collection.get());
			std::unique_ptr<QWidget> panel;
			// For the edit case the panel is opened while the collection still has its options and
			// no receiver is connected.
			if (atEdit)
				panel.reset(display.handler->createDisplayOptionsWidget(*collection, *display.display, *display.volume));
			DataComponentList& components = collection->components();
			// Decides what the receiver does. It stays false through the removal below, which
			// signals too and would otherwise delete the collection before the panel is involved.
			bool deleting = false;
			components.signalChanged.connect([&] {
				if (deleting)
					collection.reset();
				else
					components.remove<ASCDisplayOptions>();
			});
			ASSERT_TRUE(components.remove<ASCDisplayOptions>());
			// Arms the receiver: the next change of the list is the one made when the panel needs
			// options.
			deleting = deleteCollection;
			// Either branch makes the panel create the options, and the receiver answers within
			// that call.
			if (atEdit)
				qobject_cast<QCheckBox*>(panel->findChild<PropertiesWidget*>()->editor("showPlanes"))->setChecked(true);
			else
				panel.reset(display.handler->createDisplayOptionsWidget(*collection, *display.display, *display.volume));
			// A widget is returned even when the collection was deleted while it was being made;
			// it is then merely disabled.
			ASSERT_NE(panel, nullptr);
			EXPECT_EQ(collection == nullptr, deleteCollection);
			EXPECT_EQ(panel->isEnabled(), !deleteCollection);
			if (collection)
			{
				EXPECT_EQ(collection->components().get<ASCDisplayOptions>(), nullptr);
			}
		}
}

// Handlers built on this one read the options through the reference it hands them. Where a
// receiver of the list keeps the collection from carrying options, or deletes it as they are
// made, that reference must still be to options.
TEST(CollectionDisplayHandler, TheOptionsReferenceHoldsWhenReceiversKeepTheCollectionFromCarryingOptions)
{
	// The using-declaration makes the base's function public here, so that the test can call it
	// directly.
	struct ReadingHandler : GenericHandler
	{
		using GenericHandler::getOrCreateDisplayOptions;
	};
	for (const bool deleteCollection : {false, true})
	{
		SCOPED_TRACE(deleteCollection ? "collection deleted" : "options taken out twice");
		ReadingHandler handler;
		auto collection = collectionWith(1);
		DataComponentList& components = collection->components();
		// Removed before the receiver is connected, so that the receiver first runs when the
		// handler makes the options.
		components.remove<ASCDisplayOptions>();
		components.signalChanged.connect([&] {
			if (deleteCollection)
				collection.reset();
			else
				components.remove<ASCDisplayOptions>();
		});
		// The reference is formed before the call, since the owner may be null after it; where the
		// collection is deleted it must not be used again.
		Data& data = *collection;
		DataComponentBase& options = handler.getOrCreateDisplayOptions(data);
		// The id is read through the returned reference after the receiver has acted, so the
		// reference must still name a live object. Comparing with freshly made options shows that
		// it is of the right type.
		EXPECT_EQ(options.id(), ASCDisplayOptions().id());
		EXPECT_EQ(collection == nullptr, deleteCollection);
		if (collection)
		{
			// The list carries no options, so the reference above is to an object outside it.
			EXPECT_EQ(collection->components().get<ASCDisplayOptions>(), nullptr);
		}
	}
}

// The panel is made inside a scope that ends with the display, while the collection and the panel
// live on; changes are then tried in both directions.
TEST(CollectionDisplayHandler, APanelOutlivingItsDisplayKeepsEditingWithoutRedrawing)
{
	TestSupport::ensureApplication();
	auto collection = collectionWith(1);
	std::unique_ptr<QWidget> panel;
	{
		Display display;
		display.volume->showData(collection.get());
		panel.reset(display.handler->createDisplayOptionsWidget(*collection, *display.display, *display.volume));
		ASSERT_NE(panel, nullptr);
	}
	ASCDisplayOptions& options = *collection->components().getOrCreate<ASCDisplayOptions>();
	Properties alpha;
	alpha.setParam("meshAlpha", 0.25);
	// The handler and the views are gone, so the panel has to follow the options without them.
	options.configure(&alpha);
	auto* properties = panel->findChild<PropertiesWidget*>();
	EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(properties->editor("meshAlpha"))->value(), 0.25);
	// The opposite direction: an edit still reaches the options although there is no display left
	// to redraw.
	qobject_cast<QCheckBox*>(properties->editor("showPlanes"))->setChecked(true);
	EXPECT_TRUE(options.showPlanes.value());
	EXPECT_TRUE(panel->isEnabled());
}
