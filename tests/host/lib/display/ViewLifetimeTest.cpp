// What the host's display tells those who hold its parts: views and displays that go, data
// that goes from a slice or from the data model, and a draw that left something out.
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlPointCloud.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/ImageDisplayHandler.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "tests/support/LitPixels.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
// The caller owns the set; views and slices are handed its plain address. The name turns up again
// in the draw failure expected further down.
std::unique_ptr<SharedImageSet> imageOf(const Eigen::Vector3i& dimensions)
{
	auto image = std::make_unique<SharedImageSet>();
	image->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, dimensions)));
	image->setName("image");
	return image;
}

TEST(ViewLifetime, ViewsAndDisplaysAnnounceTheirEndAndLeaveTheListFirst)
{
	// Declared before the display so that it outlives it: the receivers still write here if a
	// failed assertion ends the test early and the display closes its views on the way out.
	std::vector<std::string> heard;
	auto display = std::make_unique<DisplayWidgetMulti>(std::make_unique<GUI::DisplayHandlers>());
	InteractiveView* first = display->addView(std::make_unique<GlVolumeView>());
	InteractiveView* second = display->addView(std::make_unique<GlSliceView>());
	first->glView().signalDeleted.connect([&, d = display.get()](const GlView*) {
		// Whoever hears of it finds the display without the closing view.
		heard.push_back("view with " + std::to_string(d->views().size()) + " left");
	});
	second->glView().signalDeleted.connect([&](const GlView*) { heard.push_back("second view"); });
	display->signalDeleted.connect([&](const GUI::DisplayBase*) { heard.push_back("display"); });
	ASSERT_TRUE(display->removeView(first));
	// The display announces its own end before those of the views it still holds, hence "display"
	// ahead of "second view" in the expected list.
	display.reset();
	EXPECT_EQ(heard, (std::vector<std::string>{"view with 1 left", "display", "second view"}));
}

TEST(ViewLifetime, AReceiverOfARedrawRequestMayCloseViewsOrTheDisplay)
{
	for (const std::string closes : {"the asked view", "a later view", "the display"})
	{
		auto display = std::make_unique<DisplayWidgetMulti>(std::make_unique<GUI::DisplayHandlers>());
		InteractiveView* first = display->addView(std::make_unique<GlVolumeView>());
		InteractiveView* second = display->addView(std::make_unique<GlVolumeView>());
		InteractiveView* third = display->addView(std::make_unique<GlSliceView>());
		// This runs inside the display's update, while it is still going through its views, so the
		// list, or the display itself, changes under that loop.
		first->signalUpdateRequested.connect([&] {
			if (closes == "the display")
				display.reset();
			else
				display->removeView(closes == "the asked view" ? first : second);
		});
		display->update();
		// The receiver emptied the pointer, and the views went with the display, so none of the
		// view pointers may be used from here on.
		if (closes == "the display")
		{
			EXPECT_EQ(display, nullptr);
			continue;
		}
		// The views still open were each asked once.
		EXPECT_EQ(display->views().size(), 2u) << closes;
		// Removing the first of three views moves the others down a place. A loop that simply
		// stepped its index would then go from 0 to 1 and pass over the second view; one that
		// started again would ask some view twice.
		EXPECT_EQ(third->updateRequests(), 1u) << closes;
		// Only in this case is the second view still open; in the other one its pointer is dead.
		if (closes == "the asked view")
		{
			EXPECT_EQ(second->updateRequests(), 1u);
		}
	}
}

TEST(ViewLifetime, RemovedDataLeaveTheModelAndEverySlice)
{
	DataModel model;
	auto owned = imageOf(Eigen::Vector3i(2, 2, 2));
	// The model takes the ownership, so this plain pointer is what names the image in the calls
	// below.
	SharedImageSet* image = owned.get();
	model.add(std::move(owned));
	GlSliceView view;
	// The same image in two layers: removal must clear both, not stop at the first match.
	view.slice().setData({{image, nullptr}, {image, nullptr}});
	EXPECT_FALSE(model.remove(nullptr));
	// The root group is the model's own and cannot be removed like the data in it.
	EXPECT_FALSE(model.remove(model.rootGroup()));
	EXPECT_TRUE(model.remove(image));
	EXPECT_TRUE(view.slice().data().empty());
	EXPECT_TRUE(model.dataList().empty());
	EXPECT_FALSE(model.remove(image));
}

TEST(ViewLifetime, AViewRefusesDataItsHandlerCannotShowThere)
{
	auto handlers = std::make_unique<GUI::DisplayHandlers>();
	handlers->add(std::make_unique<ImageDisplayHandler>());
	DisplayWidgetMulti display(std::move(handlers));
	InteractiveView* volume = display.addView(std::make_unique<GlVolumeView>());
	InteractiveView* slice = display.addView(std::make_unique<GlSliceView>(true));
	auto image = imageOf(Eigen::Vector3i(2, 2, 2));
	// The display does have a handler for images, so the refusal depends on the kind of view: the
	// slice view below takes the same image.
	EXPECT_FALSE(volume->showData(image.get()));
	EXPECT_FALSE(volume->isVisible(image.get()));
	EXPECT_TRUE(slice->showData(image.get()));
}

TEST(ViewLifetime, AnImageShowEndsWhereAReceiverOfItsNewOptionsTookItsPartsAway)
{
	// The first show gives the image its options; a receiver of that closes the view, deletes
	// the image or tears down the display.
	for (const std::string goes : {"the view", "the image", "the display"})
	{
		SCOPED_TRACE(goes);
		auto handlers = std::make_unique<GUI::DisplayHandlers>();
		handlers->add(std::make_unique<ImageDisplayHandler>());
		auto display = std::make_unique<DisplayWidgetMulti>(std::move(handlers));
		// A second slice view, untouched by the receiver, in which the image can be shown once the
		// interrupted show is over.
		InteractiveView* other = display->addView(std::make_unique<GlSliceView>(true));
		InteractiveView* shownIn = display->addView(std::make_unique<GlSliceView>(true));
		auto image = imageOf(Eigen::Vector3i(2, 2, 2));
		// The signal comes from within showData, so whatever the receiver destroys is still in use
		// by the call further up the stack. The call has to find out what is left before it goes
		// on.
		const auto connection = image->components().signalChanged.connect([&] {
			if (goes == "the view")
				display->removeView(shownIn);
			else if (goes == "the image")
				image.reset();
			else
				display.reset();
		});
		shownIn->showData(image.get());
		if (goes == "the display")
		{
			EXPECT_EQ(display, nullptr);
			continue;
		}
		// Two views were added, and only the case that closes one leaves a single view.
		EXPECT_EQ(display->views().size(), goes == "the view" ? 1u : 2u);
		if (goes == "the image")
		{
			EXPECT_EQ(image, nullptr);
			// The view outlives the image here, so its slice must not be left with a layer that
			// points to the deleted set.
			EXPECT_TRUE(static_cast<GlSliceView&>(shownIn->glView()).slice().data().empty());
			continue;
		}
		// The image shows on where it is asked to.
		ASSERT_TRUE(other->showData(image.get()));
		EXPECT_EQ(static_cast<GlSliceView&>(other->glView()).slice().data().size(), 1u);
	}
}

TEST(ViewLifetime, DataShownInEveryViewMayBeDeletedByAReceiverOnTheWay)
{
	// The first show gives an image its options; a receiver of that deletes the image itself
	// (which the next view would show) or the image listed after it.
	for (const int victim : {0, 1})
	{
		SCOPED_TRACE(victim);
		auto handlers = std::make_unique<GUI::DisplayHandlers>();
		handlers->add(std::make_unique<ImageDisplayHandler>());
		DisplayWidgetMulti display(std::move(handlers));
		InteractiveView* first = display.addView(std::make_unique<GlSliceView>(true));
		InteractiveView* second = display.addView(std::make_unique<GlSliceView>(true));
		std::unique_ptr<SharedImageSet> images[] = {imageOf(Eigen::Vector3i(2, 2, 2)), imageOf(Eigen::Vector3i(2, 2, 2)),
			imageOf(Eigen::Vector3i(2, 2, 2))};
		const DataList shown{images[0].get(), images[1].get(), images[2].get()};
		// Fires while the first image is being shown in the first view. With victim 0 the image
		// goes in the middle of its own show, with victim 1 before its turn comes. Should the
		// signal come again, resetting an empty pointer does nothing.
		const auto connection = images[0]->components().signalChanged.connect([&] { images[victim].reset(); });
		display.setVisibleData(shown);
		EXPECT_EQ(images[victim], nullptr);
		for (InteractiveView* view : {first, second})
		{
			// The two survivors must appear in both views in the order they were listed, so one
			// deleted entry neither ends the run nor shifts the rest.
			const std::vector<Data*> expected = victim == 0 ? std::vector<Data*>{images[1].get(), images[2].get()}
															: std::vector<Data*>{images[0].get(), images[2].get()};
			EXPECT_EQ(view->visibleData(), expected);
			EXPECT_EQ(static_cast<GlSliceView&>(view->glView()).slice().data().size(), 2u);
		}
	}
}

TEST(ViewLifetime, ALayerFollowsTheOptionsItsImageCarriesWhenTheyAreRemovedOrReplaced)
{
	auto handlers = std::make_unique<GUI::DisplayHandlers>();
	handlers->add(std::make_unique<ImageDisplayHandler>());
	DisplayWidgetMulti display(std::move(handlers));
	auto& view = static_cast<GlSliceView&>(display.addView(std::make_unique<GlSliceView>(true))->glView());
	auto image = imageOf(Eigen::Vector3i(2, 2, 2));
	ASSERT_TRUE(display.view2D(0)->showData(image.get()));
	// Reads the pointer from the slice at each call, since the layer's entry is expected to change
	// between the checks.
	const auto optionsOfLayer = [&] { return view.slice().data().at(0).second; };
	ASSERT_EQ(optionsOfLayer(), image->components().get<DisplayOptions2d>());

	// Options replaced wholesale (as a copy of another image's components does).
	DataComponentList other;
	other.add(std::make_unique<DisplayOptions2d>())->setWindow(7.0);
	// Replaces the options the layer points to, so the layer has to move to the new ones.
	image->components().assign(other);
	ASSERT_NE(image->components().get<DisplayOptions2d>(), nullptr);
	EXPECT_EQ(optionsOfLayer(), image->components().get<DisplayOptions2d>());

	// Options removed: the layer draws with the defaults instead of reading the freed ones.
	ASSERT_TRUE(image->components().remove<DisplayOptions2d>());
	EXPECT_EQ(optionsOfLayer(), nullptr);

	// A layer whose options were never the image's keeps them.
	DisplayOptions2d own;
	// These options belong to the test, not to the image. The layer must not switch to the image's
	// when the next line gives it some.
	view.slice().setData({{image.get(), &own}});
	image->components().add(std::make_unique<DisplayOptions2d>());
	EXPECT_EQ(optionsOfLayer(), &own);
}

TEST(ViewLifetime, AnImageWithoutTextureIsADrawFailure)
{
	KESTRION_REQUIRE_GL();
	GlSliceView view(false);
	view.setSize(8, 8);
	auto fits = imageOf(Eigen::Vector3i(4, 4, 1));
	// At four bytes a voxel this is only 4 MB, so it is the width of 1048576 texels, not the
	// memory, that the test counts on the GPU to refuse.
	auto tooWide = imageOf(Eigen::Vector3i(1 << 20, 1, 1));
	view.slice().setData({{fits.get(), nullptr}});
	ASSERT_FALSE(view.render().empty());
	EXPECT_TRUE(view.drawFailures().empty());
	// The image that fits stays in the list: one layer that fails must be named without costing
	// the whole picture.
	view.slice().setData({{fits.get(), nullptr}, {tooWide.get(), nullptr}});
	EXPECT_FALSE(view.render().empty());
	EXPECT_EQ(view.drawFailures(),
		std::vector<std::string>{"the image 'image' of 1048576 x 1 x 1 voxels could not be allocated as a texture"});
}

TEST(ViewLifetime, DrawablesOfAMeshOrPointCloudThatWentDrawNothing)
{
	KESTRION_REQUIRE_GL();
	auto mesh = std::make_unique<Mesh>();
	ASSERT_TRUE(mesh->setGeometry({{-20, -20, 0}, {20, -20, 0}, {0, 20, 0}}, {{0, 1, 2}}));
	auto cloud = std::make_unique<PointCloud>();
	cloud->addPoint(Eigen::Vector3d(30, 30, 0));
	GlMesh meshObject(mesh.get());
	GlPointCloud cloudObject(cloud.get(), false);
	GlVolumeView view;
	view.setSize(16, 16);
	// A height of 100 over 16 pixels makes 6.25 a pixel, so the triangle, 40 wide and 40 high, is
	// about six pixels each way. The point at (30, 30) lies clear of it, nearly five pixels right
	// of and above the middle.
	view.setCamera(Eigen::Vector3d::Zero(), -Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitY(), 100.0, 200.0);
	// The view gets plain addresses of both objects. Declared after them, it is destroyed before
	// them.
	view.addObject(&meshObject);
	view.addObject(&cloudObject);
	const auto lit = [&] { return redPixels(view); };
	ASSERT_GT(lit(), 1);

	// Mesh and cloud go while their drawables stay in the view. The drawables must drop their
	// pointers and report empty bounds, as the next picture still asks them to draw.
	mesh.reset();
	cloud.reset();
	EXPECT_EQ(meshObject.mesh(), nullptr);
	EXPECT_EQ(cloudObject.pointCloud(), nullptr);
	EXPECT_TRUE(meshObject.bounds().isEmpty());
	EXPECT_TRUE(cloudObject.bounds().isEmpty());
	EXPECT_EQ(lit(), 0);
}
}
}
