// What a view draws when memory runs short: an object whose GPU copy of its data does not fit
// is left out and named among the draw's failures, the rest of the picture is drawn, and the
// picture itself is read back with room for one copy of it.
#include "host/lib/display/GlPlane.h"
#include "host/lib/display/GlPointCloud.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/mesh/PointCloud.h"
#include "tests/support/LitPixels.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace Kestrion
{
namespace
{
/// Draws a plane and a cloud of 16 million points (384 MB), whose vertices in floats (192 MB)
/// do not fit in the 128 MB left, and ends the process: 0 when the view drew the plane and
/// named the cloud it left out.
[[noreturn]] void drawWithLittleMemoryLeft()
{
	PointCloud cloud(std::vector<Eigen::Vector3d>(std::size_t(16) << 20, Eigen::Vector3d::Zero()), nullptr, nullptr, "large");
	GlPointCloud points(&cloud, false);
	GlPlane plane;
	plane.setColor(Eigen::Vector3d(1, 0, 0));
	GlVolumeView view;
	view.setSize(32, 32);
	view.setCamera(Eigen::Vector3d::Zero(), -Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitY(), 100.0, 200.0);
	view.addObject(&plane);
	if (redPixels(view) == 0)
		_exit(2);
	view.addObject(&points);
	Testing::capAddressSpace(std::uint64_t(128) << 20);
	const int lit = redPixels(view);
	const std::vector<std::string> failures{"a GlPointCloud could not be drawn: there is no memory for a copy of its data"};
	_exit(lit > 0 && view.drawFailures() == failures ? 0 : 1);
}

/// Renders a view of 4096 x 4096 pixels (64 MB) once, then again with 96 MB left and with 32 MB
/// left, and ends the process: 0 when the second picture came back whole and the third was
/// named as one that could not be allocated.
[[noreturn]] void renderLargePictureWithLittleMemoryLeft()
{
	GlPlane plane;
	plane.setColor(Eigen::Vector3d(1, 0, 0));
	GlVolumeView view;
	view.setSize(4096, 4096);
	view.setCamera(Eigen::Vector3d::Zero(), -Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitY(), 100.0, 200.0);
	view.addObject(&plane);
	const int lit = redPixels(view);
	if (lit == 0)
		_exit(2);
	Testing::capAddressSpace(std::uint64_t(96) << 20);
	const int again = redPixels(view);
	if (again != lit || !view.drawFailures().empty())
		_exit(1);
	Testing::capAddressSpace(std::uint64_t(32) << 20);
	const bool empty = view.render().empty();
	const std::vector<std::string> failures{"a picture of 4096 x 4096 pixels could not be allocated"};
	_exit(empty && view.drawFailures() == failures ? 0 : 3);
}

TEST(DrawMemoryDeathTest, APictureIsReadWithRoomForOneCopyOfIt)
{
	KESTRION_REQUIRE_GL();
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(renderLargePictureWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}

TEST(DrawMemoryDeathTest, AnObjectWhoseVerticesDoNotFitIsLeftOutAndNamed)
{
	KESTRION_REQUIRE_GL();
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(drawWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}
}
}
