// What the display side points to goes in every order, as a desktop host lets it go (a view
// closed, the display torn down, data removed from the data model, a structure taken out, a
// set's content replaced), and everything that held it is used again afterwards. Run under the
// sanitizer build, an access to anything gone fails.
#include "tests/anatomy/display/visualisers/VisualiserFixtures.h"

#include "anatomy/display/ASCSetDisplayHandler.h"
#include "anatomy/display/visualisers/ASCDataDisplayHandler.h"
#include "anatomy/structures/ASCSet.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/ImageDisplayHandler.h"
#include "host/lib/image/SharedImageSet.h"
#include "tests/support/EveryOrder.h"
#include "tests/support/QtApplication.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace Kestrion;
using namespace Kestrion::Testing;

namespace
{
using CollectionHandler = ASCDataDisplayHandler<GenericASC, ASCVisualiser>;

std::unique_ptr<SharedImageSet> volume(const std::string& name)
{
	auto image = std::make_unique<SharedImageSet>();
	image->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(4, 4, 4))));
	image->setName(name);
	return image;
}

std::unique_ptr<GenericASC> frame(const std::string& name)
{
	auto collection = std::make_unique<GenericASC>();
	collection->setName(name);
	auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L1");
	structure->keypoints()["Kestrion.Spine.Vertebra.Body.Center"].set(Eigen::Vector3d(0, 0, 0));
	collection->addAnatomicalStructure(std::move(structure));
	return collection;
}

std::unique_ptr<ASCSet> setOf(const std::string& prefix)
{
	auto set = std::make_unique<ASCSet>();
	for (int i = 0; i < 2; ++i)
		set->add(frame(prefix + std::to_string(i)));
	set->setFocus(0);
	return set;
}

/// The data model and a display of a 3D view and a 3D slice that shows a collection (two
/// structures with keypoints, meshes and planes, the first with an image), a set of two frames
/// and an image, with the collection's display-options panel open.
struct World
{
	DataModel model;
	std::unique_ptr<DisplayWidgetMulti> display;
	InteractiveView* volumeView = nullptr;
	InteractiveView* sliceView = nullptr;
	GenericASC* collection = nullptr;
	ASCSet* set = nullptr;
	SharedImageSet* image = nullptr;
	CollectionHandler* collections = nullptr;
	ASCSetDisplayHandler* sets = nullptr;
	std::unique_ptr<QWidget> panel;

	World()
	{
		TestSupport::ensureApplication();
		auto owned = std::make_unique<GenericASC>();
		collection = owned.get();
		for (int i = 0; i < 2; ++i)
		{
			auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L" + std::to_string(i + 1));
			structure->keypoints()["Kestrion.Spine.Vertebra.Body.Center"].set(Eigen::Vector3d(0, 0, 30.0 * i));
			structure->meshes().set("Kestrion.Spine.Vertebra.Body", cubeMesh(10, Eigen::Vector3d(0, 0, 30.0 * i)));
			structure->planes()["Kestrion.Spine.Vertebra.Superior"].set(Eigen::Vector4d(0, 0, 1, -30.0 * i - 5));
			if (i == 0)
				structure->images().set("Kestrion.Crop", volume("crop"));
			collection->addAnatomicalStructure(std::move(structure));
		}
		addRule(*collection, "Images", [](Properties& p) { p.setParam("visibility", true); });
		model.add(std::move(owned));
		auto ownedSet = setOf("frame");
		set = ownedSet.get();
		model.add(std::move(ownedSet));
		auto ownedImage = volume("image");
		image = ownedImage.get();
		model.add(std::move(ownedImage));

		auto handlers = std::make_unique<GUI::DisplayHandlers>();
		auto ownCollections = std::make_unique<CollectionHandler>();
		auto ownSets = std::make_unique<ASCSetDisplayHandler>();
		collections = ownCollections.get();
		sets = ownSets.get();
		handlers->add(std::move(ownCollections));
		handlers->add(std::move(ownSets));
		handlers->add(std::make_unique<ImageDisplayHandler>());
		display = std::make_unique<DisplayWidgetMulti>(std::move(handlers));
		volumeView = display->addView(std::make_unique<GlVolumeView>());
		sliceView = display->addView(std::make_unique<GlSliceView>(true));
		for (InteractiveView* view : display->views())
			view->glView().setSize(16, 16);
		display->setVisibleData(model.dataList());
		panel.reset(collections->createDisplayOptionsWidget(*collection, *display, *volumeView));
	}
	~World()
	{
		// The host's order: the panel goes with the window, the display before the data.
		panel.reset();
		display.reset();
	}

	/// Everything still there is used again: focus and options change, data shown anew, every
	/// view drawn.
	void useAgain()
	{
		if (collection)
		{
			collection->setFocus(collection->focus() == 0 ? 1 : 0);
			Properties options;
			options.setParam("showPlanes", collection->focus() == 0);
			collection->components().getOrCreate<ASCDisplayOptions>()->configure(&options);
			if (collection->numAnatomicalStructures() > 0)
				collection->anatomicalStructure(0).keypoints()["Kestrion.Extra"].set(Eigen::Vector3d(1, 1, 1));
		}
		if (set)
			set->setFocus(set->focus() == 0 ? 1 : 0);
		if (display)
		{
			display->setVisibleData(model.dataList());
			for (InteractiveView* view : display->views())
			{
				view->glView().render();
				EXPECT_TRUE(view->glView().drawFailures().empty());
			}
		}
	}

	/// The defined state after every step: views show only what is left, the set's focused frame
	/// included, and a panel whose collection went is disabled.
	void expectConsistent() const
	{
		if (panel)
		{
			EXPECT_EQ(panel->isEnabled(), collection != nullptr);
		}
		if (!display)
			return;
		for (InteractiveView* view : display->views())
		{
			if (!collection && !set)
			{
				EXPECT_TRUE(view->glView().objects().empty());
			}
			if (set)
			{
				EXPECT_TRUE(view->isVisible(set->get(-1)));
			}
			if (auto* slice = dynamic_cast<GlSliceView*>(&view->glView()))
			{
				for (const GlSlice::Layer& layer : slice->slice().data())
					EXPECT_TRUE(layer.first == image || (collection && layer.first && layer.first->name() == "crop"));
			}
			if (collection)
			{
				EXPECT_EQ(collections->visualiser(*collection)->views().count(view->view()), 1u);
			}
		}
	}
};

struct Step
{
	const char* name;
	std::function<void(World&)> run;
};

/// Runs the steps in every order on a fresh world, using it again after each.
void inEveryOrder(const std::vector<Step>& steps)
{
	std::vector<std::string> names;
	for (const Step& step : steps)
		names.push_back(step.name);
	forEveryOrder(names, [&](const std::vector<std::size_t>& order) {
		World world;
		for (std::size_t i : order)
		{
			steps[i].run(world);
			world.useAgain();
			world.expectConsistent();
		}
	});
}

const Step viewClosed{"3D view closed", [](World& w) {
						  if (w.display && w.volumeView)
							  w.display->removeView(w.volumeView);
						  w.volumeView = nullptr;
					  }};
const Step displayTornDown{"display torn down", [](World& w) {
							   w.display.reset();
							   w.volumeView = w.sliceView = nullptr;
						   }};
}

TEST(DisplayDeletionOrder, CollectionHandlerPanelAndImages)
{
	inEveryOrder({viewClosed, displayTornDown,
		{"structure taken out",
			[](World& w) {
				if (w.collection && w.collection->numAnatomicalStructures() > 0)
					w.collection->takeAnatomicalStructure(&w.collection->anatomicalStructure(0)).reset();
			}},
		{"collection removed",
			[](World& w) {
				EXPECT_TRUE(w.model.remove(w.collection));
				w.collection = nullptr;
			}},
		{"image removed", [](World& w) {
			 EXPECT_TRUE(w.model.remove(w.image));
			 w.image = nullptr;
		 }}});
}

TEST(DisplayDeletionOrder, SetHandler)
{
	inEveryOrder({viewClosed, displayTornDown,
		{"set content replaced",
			[](World& w) {
				if (!w.set)
					return;
				std::unique_ptr<ASCSet> replacement = setOf("next");
				*w.set = std::move(*replacement);
			}},
		{"set removed", [](World& w) {
			 EXPECT_TRUE(w.model.remove(w.set));
			 w.set = nullptr;
		 }}});
}
