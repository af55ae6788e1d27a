// Projection of collections into an X-ray image's 2D view, on the bundled sample and on Mesa.
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/projection/ASCProjectionAlgorithm.h"
#include "anatomy/display/projection/ASCProjectionController.h"
#include "anatomy/display/projection/ProjectedAnatomicalStructure.h"
#include "anatomy/display/visualisers/ASCDataDisplayHandler.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "data/generator/SampleSpine.h"
#include "data/generator/SampleXRay.h"
#include "tests/anatomy/display/visualisers/VisualiserFixtures.h"
#include "tests/anatomy/gui/HostWindow.h"
#include "tests/support/EveryOrder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryRepository.h"
#include "host/core/Resource.h"
#include "host/gl/Program.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/DataList.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/ImageDisplayHandler.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/XRayProjection.h"
#include "host/lib/mesh/Mesh.h"
#include "tests/support/QtApplication.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <fstream>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

namespace
{
// The tests find the algorithm's style sheet by this text, so it has to equal the name the
// algorithm gives it. On any difference findSheet returns null.
const char* const sheetName = "ASCProjection visibility hidden";
const char* const bodyCenter = "Kestrion.Spine.Vertebra.Body.Center";

/// The sample's X-ray image shown in the 2D view of a display, with the collection handler
/// showing collections in a 3D view.
struct XRayScene
{
	// Declared before `xray` because members are initialised in declaration order and the
	// constructor dereferences `spine` to make the radiograph.
	std::unique_ptr<GenericASC> spine = SampleSpine::makeFixedSpine();
	std::unique_ptr<SharedImageSet> xray;
	std::unique_ptr<DisplayWidgetMulti> display;
	// The views belong to `display`, which took them over in addView; these are plain pointers and
	// dangle once the display or the view is gone. A test that closes either and goes on using the
	// scene has to set them to null itself.
	InteractiveView* view2D = nullptr;
	InteractiveView* view3D = nullptr;

	/// With a copy of `radiograph` when given (it is slow to make), else a new one.
	explicit XRayScene(const SharedImageSet* radiograph = nullptr)
		: xray(radiograph ? radiograph->clone() : SampleXRay::makeXRay(*spine, SampleXRay::frontView()))
	{
		// Comes before anything of the display is made, since a Qt widget can't be constructed
		// without an application object.
		TestSupport::ensureApplication();
		auto handlers = std::make_unique<GUI::DisplayHandlers>();
		// The collection handler is added first on purpose:
		// KeypointsLandOnThePixelOfTheirProjectionUnlessHidden takes the front handler and casts
		// it statically to the collection handler's base.
		handlers->add(std::make_unique<ASCDataDisplayHandler<GenericASC, ASCVisualiser>>());
		handlers->add(std::make_unique<ImageDisplayHandler>());
		display = std::make_unique<DisplayWidgetMulti>(std::move(handlers));
		view3D = display->addView(std::make_unique<GlVolumeView>());
		auto slice = std::make_unique<GlSliceView>(false);
		// Fitted while `slice` still owns the view, before the move below. redNear uses image
		// pixels directly as positions in the rendered picture, so it depends on this fit.
		slice->fitToImage(*xray->get(0));
		view2D = display->addView(std::move(slice));
		// The 2D view is given the image and the 3D view the collection. Red points found in the
		// 2D picture therefore come from the projections and not from an ordinary display of the
		// keypoints.
		view2D->showData(xray.get());
		view3D->showData(spine.get());
		// Keypoints in a colour no radiograph has.
		spine->components().getOrCreate<ASCDisplayOptions>()->getOrAppendStyleSheet("Test")->appendOrModify(
			Selector::parse("Keypoints"), [](Properties& p) { p.setParam("color", Eigen::Vector4d(1, 0, 0, 1)); });
	}
	// The display goes while the image and the collection it shows still exist. Resetting an empty
	// pointer does nothing, so tests that have torn the display down already end here without
	// harm.
	~XRayScene()
	{
		display.reset();
	}
	// Sets the display before init, which is when the projections are made. The controller keeps a
	// pointer to the algorithm, so callers declare the algorithm first and the controller is
	// destroyed before it. `shownIn` may be null; then nothing is projected.
	std::unique_ptr<ASCProjectionController> open(ASCProjectionAlgorithm& algorithm, DisplayWidgetMulti* shownIn)
	{
		auto controller = std::make_unique<ASCProjectionController>(&algorithm);
		controller->setDisplay(shownIn);
		controller->init();
		return controller;
	}
	// Counts from zero from the top of the sample, so level(0) is L1 and level(2) is L3.
	AnatomicalStructure& level(int i) { return spine->anatomicalStructure(i); }
	// Both dereferences take success for granted: the images must still exist and carry a
	// projection, and the point must be one that projects.
	Eigen::Vector2d pixelOf(const Eigen::Vector3d& world) const { return *XRayProjection::of(*xray)->project(0, world); }
	/// Whether a red keypoint is drawn within a pixel of `pixel`.
	bool redNear(const std::vector<std::uint8_t>& rgba, const Eigen::Vector2d& pixel) const
	{
		// The rendered picture is as wide as the view, so this width gives the length of a row in
		// `rgba`.
		const int width = view2D->glView().size().x();
		for (int dy = -1; dy <= 1; ++dy)
			for (int dx = -1; dx <= 1; ++dx)
			{
				const int x = static_cast<int>(std::lround(pixel.x())) + dx;
				const int y = static_cast<int>(std::lround(pixel.y())) + dy;
				// Rows follow one another with four bytes to a pixel. In a picture 100 wide, x = 3
				// and y = 2 give (2 * 100 + 3) * 4 = 812. The index isn't checked against the
				// size, so `pixel` must lie at least one pixel inside the border.
				const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
				// The limits leave room for smoothing at a point's edge: (230, 40, 40) counts as
				// red. A grey such as (220, 220, 220) fails on its green and blue.
				if (rgba[i] > 200 && rgba[i + 1] < 80 && rgba[i + 2] < 80)
					return true;
			}
		return false;
	}
};

// Counts the view's projection managers that pass `test`. The type name is compared first, so
// `test` runs on managers alone and can ask for their visibility without looking at the image or
// other objects in the view.
std::size_t managersOf(const GlView& view, const std::function<bool(const GlObject&)>& test)
{
	std::size_t count = 0;
	for (const GlObject* object : view.objects())
		count += object->typeName() == "AnatomyPluginProjectiveObject" && test(*object);
	return count;
}

// Returns the first sheet of that name, or null. The pointer leads into the options' own list, so
// it's good only while that sheet stays there; the tests look the sheet up again after changes.
const StyleSheet* findSheet(const ASCDisplayOptions& options, const std::string& name)
{
	for (const StyleSheet& sheet : options.styleSheets())
		if (sheet.name.value() == name)
			return &sheet;
	return nullptr;
}
}

TEST(ASCProjection, TheSampleRadiographShowsTheHeadUpAndThePatientsLeftOnTheRight)
{
	// Seen from the front as radiographs are read: L1 above L4, each left process right of its
	// right one.
	const auto spine = SampleSpine::makeFixedSpine();
	// The matrix is taken straight from the sample's view, so this test checks the geometry
	// without an image, a display or a controller.
	const Eigen::Matrix<double, 3, 4> project = SampleXRay::projectionMatrix(SampleXRay::frontView());
	const auto pixel = [&](const AnatomicalStructure& vertebra, const char* key) {
		// The matrix yields homogeneous pixel coordinates, which the division by the third turns
		// into pixels: (300, 200, 2) becomes (150, 100).
		const Eigen::Vector3d p = project * vertebra.keypoints().at(std::string("Kestrion.Spine.Vertebra.") + key).value().homogeneous();
		return Eigen::Vector2d(p.head<2>() / p.z());
	};
	// Pixel rows grow downwards, so the higher vertebra has the smaller y. With L4 at row 500, L1
	// has to lie above row 400; the margin keeps a nearly flat or mirrored projection from
	// passing.
	EXPECT_LT(pixel(spine->anatomicalStructure(0), "Body.Center").y(), pixel(spine->anatomicalStructure(3), "Body.Center").y() - 100);
	for (int i = 0; i < spine->numAnatomicalStructures(); ++i)
		EXPECT_GT(pixel(spine->anatomicalStructure(i), "LeftTransverseProcess").x(),
			pixel(spine->anatomicalStructure(i), "RightTransverseProcess").x() + 50);
}

TEST(ASCProjection, CompatibleWithOneCollectionAndOneXRayImageSetOnly)
{
	XRayScene scene;
	GenericASC other;
	SharedImageSet ct;
	ct.setModality(Data::CTModality);
	SharedImageSet secondXRay;
	secondXRay.setModality(Data::XRayModality);
	Mesh mesh("m");
	struct Case
	{
		const char* name;
		DataList data;
		bool compatible;
	};
	// Order doesn't matter, but the list must hold exactly one collection and one X-ray image set.
	// A further item refuses the whole list, even one of another kind such as the mesh.
	const Case cases[] = {
		{"collection and X-ray", DataList{scene.spine.get(), scene.xray.get()}, true},
		{"X-ray first", DataList{scene.xray.get(), scene.spine.get()}, true},
		{"collection alone", DataList{scene.spine.get()}, false},
		{"two collections", DataList{scene.spine.get(), &other, scene.xray.get()}, false},
		{"no X-ray", DataList{scene.spine.get(), &ct}, false},
		{"second image set", DataList{scene.spine.get(), scene.xray.get(), &secondXRay}, false},
		{"third item", DataList{scene.spine.get(), scene.xray.get(), &mesh}, false},
	};
	for (const Case& c : cases)
	{
		// Starts as null so that a refusal can be told from a success. An algorithm handed out
		// belongs to the caller, and deleting null in the refused cases does nothing.
		Algorithm* made = nullptr;
		EXPECT_EQ(ASCProjectionAlgorithm::createCompatible(c.data, &made), c.compatible) << c.name;
		EXPECT_EQ(made != nullptr, c.compatible) << c.name;
		delete made;
		// With a null target the call just answers the question and makes nothing.
		EXPECT_EQ(ASCProjectionAlgorithm::createCompatible(c.data, nullptr), c.compatible) << c.name;
	}
	// Two algorithms were made and deleted above and the rest refused; none of this may leave a
	// sheet in the collection's options.
	EXPECT_EQ(findSheet(*scene.spine->components().getOrCreate<ASCDisplayOptions>(), sheetName), nullptr);
}

TEST(ASCProjection, VisibleSwitchesItsOwnSheetAndDeletionRemovesEverySheetOfItsName)
{
	XRayScene scene;
	ASCDisplayOptions& options = *scene.spine->components().getOrCreate<ASCDisplayOptions>();
	auto algorithm = std::make_unique<ASCProjectionAlgorithm>(scene.spine.get(), scene.xray.get());
	const StyleSheet* sheet = findSheet(options, sheetName);
	ASSERT_NE(sheet, nullptr);
	// The scene has already added its "Test" sheet, so being last shows that the algorithm appends
	// its own behind those present.
	EXPECT_EQ(&options.styleSheets()[options.styleSheets().size() - 1], sheet);
	ASSERT_EQ(sheet->styleRules().size(), 1u);
	EXPECT_EQ(sheet->styleRules()[0].selector().str(), "*:projective");
	EXPECT_EQ(sheet->styleRules()[0].declaration().paramText("visibility"), "false");
	// The sheet hides, so its switch is the opposite of "visible": with p_visible true it's
	// disabled, and with p_visible false it's enabled and its one rule sets visibility to false on
	// whatever matches "*:projective".
	EXPECT_FALSE(sheet->enabled.value());

	algorithm->p_visible = false;
	EXPECT_TRUE(findSheet(options, sheetName)->enabled.value());
	algorithm->p_visible = true;
	EXPECT_FALSE(findSheet(options, sheetName)->enabled.value());
	// Switching turns the sheet on and off and leaves the rule alone; a rule appended at each
	// switch would show here as a count above one.
	EXPECT_EQ(findSheet(options, sheetName)->styleRules().size(), 1u);

	// The projections are drawn by the controller: a run of the algorithm alone does nothing and
	// must not pass for one that did.
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), Algorithm::NotComputed);

	// A second sheet of the same name, added by hand. As findSheet returns the first match, null
	// after the reset proves that both are gone.
	options.addStyleSheet(StyleSheet(sheetName));
	algorithm.reset();
	EXPECT_EQ(findSheet(options, sheetName), nullptr);

	// Data deleted first: the algorithm neither touches it nor fails.
	auto orphan = std::make_unique<ASCProjectionAlgorithm>(scene.spine.get(), scene.xray.get());
	scene.spine.reset();
	orphan->p_visible = false;
	orphan.reset();
}

TEST(ASCProjection, ACollectionDeletedByAListenerToItsSheetIsLetGo)
{
	// The listener deletes the collection at the first change of the projection's sheet, made as
	// the algorithm starts or as "visible" switches: it sees the sheet complete, and nothing is
	// written into it afterwards.
	for (const bool atSwitch : {false, true})
	{
		SCOPED_TRACE(atSwitch ? "at the switch" : "at the start");
		auto collection = std::make_unique<GenericASC>();
		const ASCDisplayOptions* options = collection->components().getOrCreate<ASCDisplayOptions>();
		// For the start case the listener is live before the algorithm exists; for the switch case
		// it sleeps until construction is over, so that the deletion falls into the change of
		// p_visible.
		bool armed = !atSwitch;
		std::size_t rulesSeen = 0;
		bool enabledSeen = false;
		options->styleSheets().signalValueChanged.connect([&] {
			// `collection` is tested before findSheet because `options` dies with it.
			// unique_ptr::reset clears the pointer before it deletes, so signals sent during the
			// deletion stop here as well.
			const StyleSheet* sheet = armed && collection ? findSheet(*options, sheetName) : nullptr;
			if (!sheet)
				return;
			// Both values are copied out before the reset, which destroys the sheet they are read
			// from.
			rulesSeen = sheet->styleRules().size();
			enabledSeen = sheet->enabled.value();
			collection.reset();
		});
		ASCProjectionAlgorithm algorithm(collection.get(), nullptr);
		armed = true;
		if (atSwitch)
			algorithm.p_visible = false;
		EXPECT_FALSE(collection);
		// One rule at the first change heard means the sheet was filled before it was announced.
		// Likewise the switch is still off at the start and already on when "visible" goes off.
		EXPECT_EQ(rulesSeen, 1u);
		EXPECT_EQ(enabledSeen, atSwitch);
	}
}

TEST(ASCProjection, ACollectionDeletedByAListenerToTheSheetsSwitchIsLetGo)
{
	// The listener hears the sheet's own switch, before the sheet announces its change, and
	// deletes the collection: nothing of the sheet is touched afterwards (valgrind shows any access).
	auto collection = std::make_unique<GenericASC>();
	ASCProjectionAlgorithm algorithm(collection.get(), nullptr);
	// Uses get, not getOrCreate, so the options must exist by the time the algorithm has been
	// constructed.
	const StyleSheet* sheet = findSheet(*collection->components().get<ASCDisplayOptions>(), sheetName);
	ASSERT_NE(sheet, nullptr);
	// Connected to the property inside the sheet, not to the list of sheets. The collection, its
	// options, the sheet and this very property thus go while the assignment below is still
	// running.
	sheet->enabled.signalValueChanged.connect([&] { collection.reset(); });
	algorithm.p_visible = false;
	EXPECT_FALSE(collection);
	EXPECT_EQ(algorithm.asc(), nullptr);
}

TEST(ASCProjection, OptionsTakenOutOrACollectionDeletedAsTheOptionsAreMadeAreLetGo)
{
	// The collection carries no options: the projection makes them as it starts and as it ends.
	for (const bool deleteCollection : {false, true})
	{
		SCOPED_TRACE(deleteCollection ? "collection deleted" : "options taken out");
		auto collection = std::make_unique<GenericASC>();
		// A new collection already carries options, as the successful removal shows. Without this
		// step the algorithm would find them and signalChanged would not be sent for making them.
		ASSERT_TRUE(collection->components().remove<ASCDisplayOptions>());
		DataComponentList& components = collection->components();
		components.signalChanged.connect([&] {
			// `components` is a reference into the collection, so it's used just in the branch
			// that leaves the collection alive.
			if (deleteCollection)
				collection.reset();
			else
				components.remove<ASCDisplayOptions>();
		});
		{
			ASCProjectionAlgorithm algorithm(collection.get(), nullptr);
			algorithm.p_visible = false;
		}
		// The inner block has ended the algorithm by now, so these checks cover what its
		// destructor did to the options too.
		EXPECT_EQ(collection == nullptr, deleteCollection);
		if (collection)
		{
			EXPECT_EQ(collection->components().get<ASCDisplayOptions>(), nullptr);
		}
	}
}

TEST(ASCProjection, ManagersPerKindWrapThePlainObjects)
{
	XRayScene scene;
	GenericAnatomicalStructure& extra = static_cast<GenericAnatomicalStructure&>(scene.level(0));
	// A copy of the structure's own mesh under a second key gives this level two meshes and two
	// outlines, where the other levels have one of each.
	extra.meshes().set("second", std::make_unique<Mesh>(*extra.meshes().entries.begin()->second.value()));
	extra.graphs().set("graph", std::make_unique<Graph>());
	ASCProjectionAlgorithm algorithm(scene.spine.get(), scene.xray.get());
	const auto controller = scene.open(algorithm, scene.display.get());
	ASSERT_EQ(controller->projections().size(), 4u);
	ASSERT_NE(controller->ownContentProjection(), nullptr);
	const ProjectedAnatomicalStructure& first = *controller->projections().at(&scene.level(0));
	EXPECT_EQ(first.meshes().objects().size(), 2u);
	EXPECT_EQ(first.meshOutlines().objects().size(), 2u);
	EXPECT_EQ(first.keypoints().objects().size(), 7u);
	EXPECT_EQ(first.graphs().objects().size(), 1u);
	EXPECT_EQ(first.meshes().objects().begin()->second->wrapper->typeName(), "GlProjectiveAnnotation");
	EXPECT_EQ(first.meshOutlines().objects().begin()->second->wrapper->typeName(), "GlProjectiveObject");
	EXPECT_EQ(first.graphs().objects().begin()->second->wrapper->typeName(), "GlProjectiveObject");
	// Planes and images are not projected; graphs keep their visibility, every other manager is hidden.
	const GlView& view = scene.view2D->glView();
	// Four levels with seven keypoints, a mesh and an outline make 36; the second mesh with its
	// outline adds 2 and the graph 1, so 39 in all.
	EXPECT_EQ(managersOf(view, [](const GlObject&) { return true; }), 4u * (7 + 2) + 2 + 1);
	EXPECT_EQ(managersOf(view, [](const GlObject& o) { return o.visible(); }), 1u);
	EXPECT_GT(scene.view2D->updateRequests(), 0u);

	// Structures that come and go bring and take their projections.
	auto added = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L5");
	// The new structure has a single keypoint and no mesh, which is why the view gains exactly one
	// object below.
	added->keypoints()[bodyCenter].set(Eigen::Vector3d(0, 0, -35));
	AnatomicalStructure* addedStructure = added.get();
	const std::size_t before = view.objects().size();
	scene.spine->addAnatomicalStructure(std::move(added));
	ASSERT_EQ(controller->projections().count(addedStructure), 1u);
	EXPECT_EQ(view.objects().size(), before + 1);
	// Styled as it comes, as those that were there.
	const auto plainPoint = [&](AnatomicalStructure* structure) {
		return controller->projections().at(structure)->keypoints().objects().at(bodyCenter)->plain.get();
	};
	// Visibility is read from the wrapped plain object, because the manager around it reports
	// itself hidden, as the count above shows.
	EXPECT_TRUE(plainPoint(addedStructure)->visible());
	EXPECT_EQ(plainPoint(addedStructure)->color(), plainPoint(&scene.level(0))->color());
	// The returned owner is dropped, so the structure is deleted at the end of this statement.
	// From here on `addedStructure` serves as a key to look up and must not be dereferenced.
	scene.spine->takeAnatomicalStructure(addedStructure);
	EXPECT_EQ(controller->projections().count(addedStructure), 0u);
	EXPECT_EQ(view.objects().size(), before);
}

TEST(ASCProjection, PseudoClassesFollowTheSelectionWithTheCollectionAsIndexMinusOne)
{
	XRayScene scene;
	ASCProjectionAlgorithm algorithm(scene.spine.get(), scene.xray.get());
	const auto controller = scene.open(algorithm, scene.display.get());
	ProjectedAnatomicalStructure& own = *controller->ownContentProjection();
	ProjectedAnatomicalStructure& second = *controller->projections().at(&scene.level(1));
	using Set = std::set<std::string>;
	// At first the focus is on the collection itself and nothing is selected, so its own
	// projection has "focus" although no level was touched. Whole sets are compared, so a class
	// too many fails as well.
	EXPECT_EQ(own.pseudoClasses(), (Set{"focus", "!selected", "!any-selected", "!is2d", "projective"}));
	scene.spine->setFocus(1);
	// The selection is copied, changed and set back as a whole; changing the copy alone would tell
	// the projections nothing.
	Selection selection = scene.spine->selection();
	selection.setSelected(1);
	scene.spine->setSelection(selection);
	// After focus and selection move to level 1, the collection's own projection loses "focus" and
	// stays "!selected", yet gains "any-selected", which tells of the collection as a whole.
	EXPECT_EQ(own.pseudoClasses(), (Set{"!focus", "!selected", "any-selected", "!is2d", "projective"}));
	EXPECT_EQ(second.pseudoClasses(), (Set{"focus", "selected", "any-selected", "!is2d", "projective"}));
}

TEST(ASCProjection, NoDisplayOrNo2DViewProjectsNothingWithOneWarning)
{
	XRayScene scene;
	ASCProjectionAlgorithm algorithm(scene.spine.get(), scene.xray.get());
	DisplayWidgetMulti only3D(std::make_unique<GUI::DisplayHandlers>());
	only3D.addView(std::make_unique<GlVolumeView>());
	// The cast gives both entries one type; a bare nullptr beside a pointer would leave the list's
	// type undeducible.
	for (DisplayWidgetMulti* display : {static_cast<DisplayWidgetMulti*>(nullptr), &only3D})
	{
		Log::ScopedCapture capture;
		const auto controller = scene.open(algorithm, display);
		EXPECT_TRUE(controller->projections().empty());
		EXPECT_EQ(controller->ownContentProjection(), nullptr);
		// The capture is made anew in each pass, so the one warning is counted per controller
		// opened.
		EXPECT_EQ(capture.texts(Log::Warning).size(), 1u);
	}
}

TEST(ASCProjection, DeletedDataTakeTheProjectionsWithThem)
{
	for (bool deleteImages : {false, true})
	{
		XRayScene scene;
		ASCProjectionAlgorithm algorithm(scene.spine.get(), scene.xray.get());
		const auto controller = scene.open(algorithm, scene.display.get());
		ASSERT_FALSE(controller->projections().empty());
		if (deleteImages)
			scene.xray.reset();
		else
			scene.spine.reset();
		EXPECT_TRUE(controller->projections().empty());
		EXPECT_EQ(controller->ownContentProjection(), nullptr);
		EXPECT_EQ(managersOf(scene.view2D->glView(), [](const GlObject&) { return true; }), 0u);
		// Just the side that was deleted turns null: with the images gone asc() still answers, and
		// with the collection gone coneBeamData() does.
		EXPECT_EQ(algorithm.asc() == nullptr, !deleteImages);
		EXPECT_EQ(algorithm.coneBeamData() == nullptr, deleteImages);
	}
}

TEST(ASCProjection, TheControllerFollowsDisplayOptionsThatTookThePlaceOfTheFirst)
{
	const XRayScene first;
	Properties planesOn;
	planesOn.setParam("showPlanes", true);
	for (const auto& [name, replace] : Testing::optionReplacements())
	{
		SCOPED_TRACE(name);
		XRayScene scene(first.xray.get());
		ASCProjectionAlgorithm algorithm(scene.spine.get(), scene.xray.get());
		const auto controller = scene.open(algorithm, scene.display.get());
		replace(*scene.spine);
		ASCDisplayOptions* now = scene.spine->components().get<ASCDisplayOptions>();
		ASSERT_NE(now, nullptr);
		// Read after the replacement, so that redraws asked for by the replacement itself don't
		// count.
		const std::size_t before = scene.view2D->updateRequests();
		now->configure(&planesOn);
		// Exactly one more request: none would mean the controller still listens to the options
		// that were replaced, and two that it's connected twice.
		EXPECT_EQ(scene.view2D->updateRequests(), before + 1) << "the projections are restyled and redrawn";
	}
}

TEST(ASCProjection, KeypointsLandOnThePixelOfTheirProjectionUnlessHidden)
{
	KESTRION_REQUIRE_GL();
	XRayScene scene;
	ASCProjectionAlgorithm algorithm(scene.spine.get(), scene.xray.get());
	const auto controller = scene.open(algorithm, scene.display.get());
	AnatomicalStructure& l1 = scene.level(0);
	AnatomicalStructure& l3 = scene.level(2);
	const Eigen::Vector2d l1Pixel = scene.pixelOf(l1.keypoints().at(bodyCenter).value());
	const Eigen::Vector2d l3Pixel = scene.pixelOf(l3.keypoints().at(bodyCenter).value());
	// redNear looks at a 3 by 3 patch around a pixel. With more than 20 pixels between the two
	// points, the red of one can't be taken for that of the other.
	ASSERT_GT((l1Pixel - l3Pixel).norm(), 20.0);

	std::vector<std::uint8_t> picture = scene.view2D->glView().render();
	EXPECT_TRUE(scene.redNear(picture, l1Pixel));
	EXPECT_TRUE(scene.redNear(picture, l3Pixel));

	// "hidden_xrays" hides that structure's projections, not its ordinary objects nor the others'.
	l3.attributes().setParam("hidden_xrays", std::string("true"));
	// The attribute is set first and the change then announced by hand, before the next picture is
	// taken.
	scene.spine->signalAnatomicalStructuresChanged.emitSignal();
	picture = scene.view2D->glView().render();
	EXPECT_TRUE(scene.redNear(picture, l1Pixel));
	EXPECT_FALSE(scene.redNear(picture, l3Pixel));
	// Relies on the scene having registered the collection handler first; the static cast doesn't
	// check it.
	auto* handler = static_cast<ASCDataDisplayHandlerBase*>(scene.display->handlers().handlers().front().get());
	const auto& ordinary =
		static_cast<AnatomicalStructureVisualiser&>(*handler->visualiser(*scene.spine)->anatomicalStructureVisualisers().at(&l3));
	EXPECT_TRUE(ordinary.keypoints().objects().at(bodyCenter)->visible());

	// "visible" off hides every projection; the ordinary display is untouched.
	algorithm.p_visible = false;
	picture = scene.view2D->glView().render();
	// L1 is the one to look at here, since L3 was already hidden by its attribute and would prove
	// nothing.
	EXPECT_FALSE(scene.redNear(picture, l1Pixel));
	EXPECT_TRUE(ordinary.keypoints().objects().at(bodyCenter)->visible());
	algorithm.p_visible = true;
	EXPECT_TRUE(scene.redNear(scene.view2D->glView().render(), l1Pixel));
}

TEST(ASCProjection, ProgramsAreCachedByNameAndBuiltFromRegisteredRepositoriesOnly)
{
	KESTRION_REQUIRE_GL();
	// This name is the first part of the shader paths below, as in "ProjectionTest/pass.vert".
	Resource::MemoryRepository repository("ProjectionTest");
	repository.add("pass.vert", ByteBuffer::fromString("void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n"));
	repository.add("pass.geom", ByteBuffer::fromString(
		"layout(points) in;\nlayout(points, max_vertices = 1) out;\nvoid main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); }\n"));
	repository.add("pass.frag", ByteBuffer::fromString("out vec4 result;\nvoid main() { result = vec4(1.0); }\n"));
	repository.add("broken.frag", ByteBuffer::fromString("out vec4 result;\nvoid main() { result = nothing; }\n"));
	ASSERT_TRUE(Resource::addRepository(&repository));
	XRayScene scene;
	GenericAnatomicalStructure structure("Kestrion.Spine.L1");
	ProjectedAnatomicalStructure projected(structure, *scene.spine, &scene.view2D->glView(), *scene.xray);

	// A name lists the vertex, geometry and fragment shader, each closed by a colon. The empty
	// middle part means no geometry stage, hence two shaders here and three further down.
	const auto twoStages = projected.getOrCreateGlProgram("ProjectionTest/pass.vert::ProjectionTest/pass.frag:");
	ASSERT_NE(twoStages, nullptr);
	EXPECT_EQ(twoStages->shaders().size(), 2u);
	// The very same program has to come back, not an equal one, which shows that the second call
	// didn't build again.
	EXPECT_EQ(projected.getOrCreateGlProgram("ProjectionTest/pass.vert::ProjectionTest/pass.frag:"), twoStages);
	const auto threeStages = projected.getOrCreateGlProgram("ProjectionTest/pass.vert:ProjectionTest/pass.geom:ProjectionTest/pass.frag:");
	ASSERT_NE(threeStages, nullptr);
	EXPECT_EQ(threeStages->shaders().size(), 3u);

	// A shader file on disk is not a resource, whatever its name.
	const std::string onDisk = ::testing::TempDir() + "/disk.frag";
	std::ofstream(onDisk) << "out vec4 result;\nvoid main() { result = vec4(1.0); }\n";
	struct Case
	{
		std::string name;
		std::vector<std::string> errors;
	};
	// A well-formed name has three colons. The first of these has one, as the geometry part and
	// the closing colon are absent; the second has four because of the drive letter.
	const Case refused[] = {
		{"ProjectionTest/pass.vert:ProjectionTest/pass.frag", {"Could not find shader for ProjectionTest/pass.vert:ProjectionTest/pass.frag"}},
		{"C:/x/pass.vert::ProjectionTest/pass.frag:", {"Could not find shader for C:/x/pass.vert::ProjectionTest/pass.frag:"}},
	};
	for (const Case& c : refused)
	{
		Log::ScopedCapture capture;
		EXPECT_EQ(projected.getOrCreateGlProgram(c.name), nullptr) << c.name;
		EXPECT_EQ(capture.texts(Log::Error), c.errors);
		EXPECT_EQ(capture.records().back().category, "");
	}
	{
		Log::ScopedCapture capture;
		EXPECT_EQ(projected.getOrCreateGlProgram("ProjectionTest/pass.vert::" + onDisk + ":"), nullptr);
		// A failed program is not cached: the next call compiles again and fails again.
		EXPECT_EQ(projected.getOrCreateGlProgram("ProjectionTest/pass.vert::ProjectionTest/broken.frag:"), nullptr);
		EXPECT_EQ(projected.getOrCreateGlProgram("ProjectionTest/pass.vert::ProjectionTest/broken.frag:"), nullptr);
		// One error for the file on disk and one for each of the two attempts at the broken
		// shader. Were the failure cached silently, there would be two.
		EXPECT_EQ(capture.texts(Log::Error).size(), 3u);
	}
	// The repository is a local variable registered by its address, so it's taken out before it
	// goes out of scope.
	Resource::removeRepository(&repository);
}

TEST(ASCProjection, EveryDeletionOrderLeavesTheControllerDetachedAndSafeToUseAndClose)
{
	// Whatever goes first (the 2D view closed, the display torn down, a structure taken out and
	// deleted, the collection, the X-ray images), the controller keeps working on what is left
	// and closes without touching what has gone.
	const XRayScene prototype;
	struct Action
	{
		const char* name;
		std::function<void(XRayScene&)> run;
	};
	// An action may run after another has removed what it works on, so those that dereference
	// something test it first; the plain resets need no test.
	const std::vector<Action> actions = {
		{"view closed",
			[](XRayScene& s) {
				if (s.display && s.view2D)
					s.display->removeView(s.view2D);
				// Set to null even if nothing was removed, because the checks after each step read
				// this pointer as "a 2D view is open".
				s.view2D = nullptr;
			}},
		{"display torn down",
			[](XRayScene& s) {
				s.display.reset();
				s.view2D = s.view3D = nullptr;
			}},
		{"structure taken out",
			[](XRayScene& s) {
				// The reset deletes the structure at once, so the controller has to have let go of
				// it by the time it was taken out.
				if (s.spine)
					s.spine->takeAnatomicalStructure(&s.level(0)).reset();
			}},
		{"collection deleted", [](XRayScene& s) { s.spine.reset(); }},
		{"images deleted", [](XRayScene& s) { s.xray.reset(); }},
	};
	std::vector<std::string> names;
	for (const Action& action : actions)
		names.push_back(action.name);
	Testing::forEveryOrder(names, [&](const std::vector<std::size_t>& order) {
		// Five actions have 120 orders, so each scene clones the prototype's radiograph instead of
		// making its own.
		XRayScene scene(prototype.xray.get());
		ASCProjectionAlgorithm algorithm(scene.spine.get(), scene.xray.get());
		auto controller = scene.open(algorithm, scene.display.get());
		ASSERT_EQ(controller->projections().size(), 4u);
		for (std::size_t i : order)
		{
			actions[i].run(scene);
			// Use everything again.
			algorithm.p_visible = !algorithm.p_visible.value();
			if (scene.spine)
			{
				scene.spine->setFocus(1);
				auto added = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L5");
				added->keypoints()[bodyCenter].set(Eigen::Vector3d(0, 0, -40));
				scene.spine->addAnatomicalStructure(std::move(added));
				scene.spine->keypoints()["Kestrion.Extra"].set(Eigen::Vector3d(1, 2, 3));
			}
			if (scene.view2D)
				scene.view2D->glView().render();
			// Once the display is torn down both sides are null, so this also checks that the
			// controller has forgotten it.
			EXPECT_EQ(controller->display(), scene.display.get());
			for (const auto& [structure, projection] : controller->projections())
			{
				EXPECT_EQ(projection->views().empty(), !scene.view2D);
				// Projections still in the map must be attached exactly while both the collection
				// and the images exist.
				EXPECT_EQ(projection->detached(), !scene.spine || !scene.xray);
			}
		}
		// Nothing is left to project from: the projections are gone or detached, and the
		// controller closes cleanly.
		EXPECT_TRUE(controller->projections().empty());
		controller.reset();
	});
}

TEST(ASCProjection, AClosedViewIsForgottenBeforeAStructureLeavesOrTheControllerCloses)
{
	XRayScene scene;
	ASCProjectionAlgorithm algorithm(scene.spine.get(), scene.xray.get());
	auto controller = scene.open(algorithm, scene.display.get());
	ASSERT_TRUE(scene.display->removeView(scene.view2D));
	for (const auto& [structure, projection] : controller->projections())
		EXPECT_TRUE(projection->views().empty());
	EXPECT_TRUE(controller->ownContentProjection()->views().empty());
	scene.spine->takeAnatomicalStructure(&scene.level(0)).reset();
	EXPECT_EQ(controller->projections().size(), 3u);
	controller.reset();
	// A display torn down under an open controller is forgotten too.
	controller = scene.open(algorithm, scene.display.get());
	// The 2D view was removed above, so this second controller has no view to project into. What
	// counts is that it drops its pointer to the display.
	scene.display.reset();
	EXPECT_EQ(controller->display(), nullptr);
	scene.spine->setFocus(0);
	controller.reset();
}

TEST(ASCProjection, WithoutViewTheElementsAreMadeAndStyledButShownNowhere)
{
	XRayScene scene;
	// Built directly, without controller or algorithm, and with null for the view.
	ProjectedAnatomicalStructure projected(scene.level(0), *scene.spine, nullptr, *scene.xray);
	EXPECT_TRUE(projected.views().empty());
	EXPECT_FALSE(projected.keypoints().objects().empty());
	EXPECT_FALSE(projected.meshes().objects().empty());
	scene.level(0).keypoints()["added"].set(Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(projected.keypoints().objects().count("added"), 1u);
	// Restyling and removal must both cope with an empty list of views.
	projected.updateAll();
	projected.remove();
}

TEST(ASCProjection, ASwitchWhoseListenerDeletesTheCollectionEndsWithTheProjectionTheHostClosed)
{
	// As the panel applies an edit: through configure. A listener to the sheets that deletes the
	// collection has the host close the projection, which must not be reading its settings then.
	MainWindowBase window;
	Data* collection = window.addData(std::make_unique<GenericASC>());
	auto xray = std::make_unique<SharedImageSet>();
	// The modality is what makes the set pass as X-ray images; no picture is needed, since nothing
	// is rendered here.
	xray->setModality(Data::XRayModality);
	Data* images = window.addData(std::move(xray));
	Log::ScopedCapture capture;
	ASSERT_NE(TestSupport::openInHost(window, "Anatomy;Project Anatomical Structures", DataList{collection, images}), nullptr);
	auto* projection = dynamic_cast<ASCProjectionAlgorithm*>(window.openAlgorithms().front());
	ASSERT_NE(projection, nullptr);
	const ASCDisplayOptions* options = static_cast<GenericASC*>(collection)->components().getOrCreate<ASCDisplayOptions>();
	bool armed = false;
	options->styleSheets().signalValueChanged.connect([&] {
		// The flag is cleared before the removal, so changes signalled while the collection goes
		// don't start a second removal.
		if (std::exchange(armed, false))
			window.dataModel().remove(collection);
	});
	Properties edit;
	// Fills `edit` with the present settings, so that setting "visible" afterwards changes that
	// one value.
	projection->configuration(&edit);
	edit.setParam("visible", false);
	projection->configure(&edit);
	ASSERT_NE(findSheet(*options, sheetName), nullptr);
	EXPECT_TRUE(findSheet(*options, sheetName)->enabled.value());

	armed = true;
	edit.setParam("visible", true);
	projection->configure(&edit);
	// A cleared flag proves that the listener ran. The host has closed the algorithm by then, so
	// `projection`, `collection` and `options` dangle and aren't used again.
	EXPECT_FALSE(armed);
	EXPECT_TRUE(window.openAlgorithms().empty());
}

TEST(ASCProjection, AStructureTakenOutByAListenerToAGraphsOptionsEndsTheRestyle)
{
	XRayScene scene;
	AnatomicalStructure& first = scene.level(0);
	static_cast<GenericAnatomicalStructure&>(first).graphs().set("graph", std::make_unique<Graph>());
	ASCProjectionAlgorithm algorithm(scene.spine.get(), scene.xray.get());
	const auto controller = scene.open(algorithm, scene.display.get());
	ASSERT_EQ(controller->projections().count(&first), 1u);
	// Fetched after the controller has opened, and with get, so the graph must carry its display
	// options by then.
	auto* options = first.graphs().at("graph").value()->components().get<GlGraph::DisplayOptions>();
	ASSERT_NE(options, nullptr);
	// The returned owner is discarded, so the structure, its graph and these options are deleted
	// while the restyle that set the colour is still running.
	options->lineColor.signalValueChanged.connect([&] { scene.spine->takeAnatomicalStructure(&first); });
	scene.spine->components().getOrCreate<ASCDisplayOptions>()->getOrAppendStyleSheet("Test")->appendOrModify(
		Selector::parse("Graphs:projective"), [](Properties& p) { p.setParam("color_line", Eigen::Vector4d(0, 1, 1, 1)); });
	// The rule below "Graphs:projective" changed the line colour, the listener took level 0 out,
	// and three of the four levels remain on both sides.
	EXPECT_EQ(scene.spine->numAnatomicalStructures(), 3);
	EXPECT_EQ(controller->projections().size(), 3u);
	// The other structures are still restyled.
	scene.spine->components().getOrCreate<ASCDisplayOptions>()->getOrAppendStyleSheet("Test")->appendOrModify(
		Selector::parse("Keypoints"), [](Properties& p) { p.setParam("color", Eigen::Vector4d(0, 1, 0, 1)); });
	// The style gives four components and the plain object holds three, so (0, 1, 0, 1) is
	// compared as (0, 1, 0). It replaces the red that the scene set in the same sheet.
	for (const auto& [structure, projection] : controller->projections())
		for (const auto& [key, manager] : projection->keypoints().objects())
			EXPECT_EQ(manager->plain->color(), Eigen::Vector3d(0, 1, 0)) << key;
}
