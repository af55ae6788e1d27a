// Drawing from more than one thread: every thread draws through GL objects of its own context,
// objects another thread made go without taking this thread's along, and threads drawing at
// once draw with their own settings.
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/display/GlPlane.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/image/SharedImageSet.h"
#include "tests/support/LitPixels.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace Kestrion
{
namespace
{
/// A red square in the middle of a view looking down at it.
struct Scene
{
	GlVolumeView view;
	GlPlane plane;
	Scene()
	{
		view.setSize(32, 32);
		view.setCamera(Eigen::Vector3d::Zero(), -Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitY(), 100.0, 200.0);
		plane.setColor(Eigen::Vector3d(1, 0, 0));
		view.addObject(&plane);
	}
};

TEST(GlThreads, ObjectsAnEndedThreadDrewGoWithoutTakingThisThreadsAlong)
{
	KESTRION_REQUIRE_GL();
	std::vector<std::unique_ptr<Scene>> theirs;
	std::thread worker([&] {
		for (int i = 0; i < 4; ++i)
		{
			theirs.push_back(std::make_unique<Scene>());
			EXPECT_GT(redPixels(theirs.back()->view), 0);
		}
	});
	worker.join();
	Scene ours;
	const int lit = redPixels(ours.view);
	EXPECT_GT(lit, 0);
	theirs.clear();
	EXPECT_EQ(redPixels(ours.view), lit);
}

TEST(GlThreads, SliceViewsDrawTheirImageOnEveryThread)
{
	KESTRION_REQUIRE_GL();
	SharedImageSet image;
	image.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 4, 4, 1)));
	DisplayOptions2d bright;
	bright.setLevel(-1.0);
	const auto draw = [&] {
		GlSliceView view(false);
		view.fitToImage(*image.get());
		view.slice().setData({{&image, &bright}});
		return redPixels(view);
	};
	EXPECT_EQ(draw(), 16);
	int onWorker = 0;
	std::thread worker([&] { onWorker = draw(); });
	worker.join();
	EXPECT_EQ(onWorker, 16);
	EXPECT_EQ(draw(), 16);
}

TEST(GlThreads, SliceViewsDrawingAtOnceEachKeepTheirOwnWindow)
{
	KESTRION_REQUIRE_GL();
	std::atomic<int> wrong{0};
	const auto draw = [&](double level, int gray) {
		SharedImageSet image;
		image.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 8, 8, 1)));
		DisplayOptions2d options;
		options.setWindow(1.0);
		options.setLevel(level);
		GlSliceView view(false);
		view.fitToImage(*image.get());
		view.slice().setData({{&image, &options}});
		for (int i = 0; i < 500; ++i)
		{
			const std::vector<std::uint8_t> rgba = view.render();
			wrong += rgba.empty() || std::abs(int(rgba[0]) - gray) > 2 ? 1 : 0;
		}
	};
	std::thread white([&] { draw(-1.0, 255); });
	std::thread black([&] { draw(1.0, 0); });
	white.join();
	black.join();
	EXPECT_EQ(wrong.load(), 0);
}
}
}
