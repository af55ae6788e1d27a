/*
 * Checks that centring on an object moves a slice view and a volume view so that the object's
 * point lies in the middle of each. The display takes ownership of both views, so the test keeps
 * raw pointers to look at them afterwards. Orientation, slice height and projection must stay the
 * same.
 */
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlPoint.h"
#include "host/lib/display/GlSliceView.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
TEST(CenterOnObject, MovesSliceAndVolumeViewsOntoTheObjectKeepingOrientationAndZoom)
{
	DisplayWidgetMulti display;
	auto slice = std::make_unique<GlSliceView>(false);
	slice->slice().setGeometry(Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), 120.0);
	GlSliceView* flat = slice.get();
	display.addView(std::move(slice));
	auto volume = std::make_unique<GlVolumeView>();
	volume->setSize(200, 100);
	volume->setCamera(Eigen::Vector3d::Zero(), -Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitY(), 80.0, 500.0);
	GlVolumeView* deep = volume.get();
	display.addView(std::move(volume));
	const GL::ViewState before = deep->viewState();

	GlPoint point;
	const Eigen::Vector3d target(30, -20, 12);
	point.setPoint(target);
	const std::size_t updates = display.updates();
	display.centerOnObject(&point, nullptr);

	EXPECT_TRUE(flat->slice().center().isApprox(target));
	EXPECT_TRUE(flat->slice().towardsEye().isApprox(Eigen::Vector3d::UnitY()));
	EXPECT_DOUBLE_EQ(flat->slice().height(), 120.0);
	const GL::ViewState after = deep->viewState();
	const Eigen::Vector3d pixel = after.project(target);
	// The view is 200 by 100 pixels, so its middle is (100, 50).
	EXPECT_NEAR(pixel.x(), 100.0, 1e-6);
	EXPECT_NEAR(pixel.y(), 50.0, 1e-6);
	// A point lies on the plane when normal · point + w is zero, so the view's plane must now pass
	// through the target.
	EXPECT_NEAR(after.plane.head<3>().dot(target) + after.plane.w(), 0.0, 1e-9);
	EXPECT_TRUE(after.projectionMatrix.isApprox(before.projectionMatrix));
	EXPECT_GT(display.updates(), updates);

	// Nothing measurable: nothing moves.
	display.centerOnObject(nullptr, nullptr);
	EXPECT_TRUE(flat->slice().center().isApprox(target));
}
}
}
