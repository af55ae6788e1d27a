// A slice plane takes only a geometry it can be drawn with.
#include "host/lib/display/GlSlice.h"
#include "host/lib/display/GlSliceView.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>

namespace Kestrion
{
namespace
{
// A refusal must show in three ways: a false return, one logged error, and centre, directions and
// height still as set before.
TEST(SliceGeometry, NonFiniteOrDegenerateGeometryIsRefusedAndTheOldOneKept)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	const Eigen::Vector3d x = Eigen::Vector3d::UnitX(), z = Eigen::Vector3d::UnitZ();
	// Each row spoils one argument and keeps the others valid, so the refusal can only come from
	// the one it names.
	const struct
	{
		const char* name;
		Eigen::Vector3d center, towardsEye, up;
		double height;
	} cases[] = {
		{"NaN centre", {1, nan, 0}, z, x, 50},
		{"infinite centre", {inf, 0, 0}, z, x, 50},
		{"NaN direction to the eye", {0, 0, 0}, {nan, 0, 1}, x, 50},
		{"infinite up", {0, 0, 0}, z, {-inf, 0, 0}, 50},
		{"no direction to the eye", {0, 0, 0}, Eigen::Vector3d::Zero(), x, 50},
		{"no up", {0, 0, 0}, z, Eigen::Vector3d::Zero(), 50},
		{"up along the direction to the eye", {0, 0, 0}, z, -3 * z, 50},
		{"infinite height", {0, 0, 0}, z, x, inf},
		{"NaN height", {0, 0, 0}, z, x, nan},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		GlSlice slice;
		// The directions go in with lengths 2 and 3 and come back as unit vectors. The height of
		// 80 differs from the 100 of a new slice, so falling back to defaults would not pass for
		// keeping the old geometry.
		ASSERT_TRUE(slice.setGeometry({4, 5, 6}, {0, 2, 0}, {0, 0, 3}, 80));
		// Opened after the valid call, so that it counts only what the refused one logs.
		Log::ScopedCapture capture;
		EXPECT_FALSE(slice.setGeometry(c.center, c.towardsEye, c.up, c.height));
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
		EXPECT_EQ(slice.center(), Eigen::Vector3d(4, 5, 6));
		EXPECT_EQ(slice.towardsEye(), Eigen::Vector3d::UnitY());
		EXPECT_EQ(slice.up(), Eigen::Vector3d::UnitZ());
		EXPECT_EQ(slice.height(), 80);
	}

	// A height that is no size keeps the old one, as before; the rest is taken.
	GlSlice slice;
	// Unlike infinity or NaN, a finite height of -5 does not fail the call: centre and directions
	// change, while the height stays at the 100 of a new slice.
	EXPECT_TRUE(slice.setGeometry({1, 2, 3}, x, z, -5));
	EXPECT_EQ(slice.center(), Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(slice.towardsEye(), x);
	EXPECT_EQ(slice.height(), 100);
}

TEST(SliceGeometry, DirectionsOfAnyFiniteLengthAreTaken)
{
	// Directions whose squared lengths leave the doubles still point somewhere.
	const Eigen::Vector3d x = Eigen::Vector3d::UnitX(), y = Eigen::Vector3d::UnitY(), z = Eigen::Vector3d::UnitZ();
	// 1e200 squared is 1e400, beyond the largest double, and 1e-200 squared falls to zero, so
	// dividing by a plainly computed length would lose the direction. 4.9e-324 is the smallest
	// positive double.
	for (const double scale : {1e200, 1e-200, 4.9e-324})
	{
		SCOPED_TRACE(scale);
		GlSlice slice;
		Log::ScopedCapture capture;
		EXPECT_TRUE(slice.setGeometry({1, 2, 3}, scale * z, scale * x, 40));
		EXPECT_TRUE(slice.towardsEye().isApprox(z, 1e-15));
		EXPECT_TRUE(slice.up().isApprox(x, 1e-15));

		GlVolumeView view, unit;
		// The same camera given in unit vectors serves as the reference: the length of the
		// directions must not reach the view matrix.
		ASSERT_TRUE(unit.setCamera({1, 2, 3}, y, z, 50, 80));
		EXPECT_TRUE(view.setCamera({1, 2, 3}, scale * y, scale * z, 50, 80));
		EXPECT_TRUE(view.viewState().viewMatrix.isApprox(unit.viewState().viewMatrix, 1e-15));
		EXPECT_TRUE(capture.texts(Log::Error).empty());
	}
}

TEST(SliceGeometry, AThicknessThatIsNoSizeIsRefusedAndTheOldOneKept)
{
	// An infinite thickness gave the view a projection without depth, which cannot be inverted:
	// the image layers, drawn through its inverse, vanished.
	for (double thickness : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
			 std::numeric_limits<double>::quiet_NaN()})
	{
		SCOPED_TRACE(thickness);
		GlSliceView view;
		// 6.0 is not the 2.0 a new slice has, so a reset to the default would be noticed.
		view.slice().setThickness(6.0);
		Log::ScopedCapture capture;
		EXPECT_FALSE(view.slice().setThickness(thickness));
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
		EXPECT_EQ(view.slice().thickness(), 6.0);
		EXPECT_TRUE(view.viewState().worldToClip().inverse().allFinite());
	}

	// None at all keeps the old one, as before, without an error.
	GlSlice slice;
	Log::ScopedCapture capture;
	// Minus infinity is refused with an error above, but finite values of zero or less are passed
	// over silently.
	slice.setThickness(0.0);
	slice.setThickness(-1.0);
	EXPECT_TRUE(capture.texts(Log::Error).empty());
	EXPECT_EQ(slice.thickness(), 2.0);
	slice.setThickness(1e6);
	EXPECT_EQ(slice.thickness(), 1e6);
}

TEST(SliceGeometry, AVolumeViewRefusesACameraItCannotDrawWithAndKeepsItsOwn)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	const Eigen::Vector3d y = Eigen::Vector3d::UnitY(), z = Eigen::Vector3d::UnitZ();
	// Zero and negative heights are errors here, whereas a slice keeps its old height and takes
	// the rest of the geometry.
	const struct
	{
		const char* name;
		Eigen::Vector3d center, direction, up;
		double height, depth;
	} cases[] = {
		{"NaN centre", {nan, 0, 0}, y, z, 100, 200},
		{"infinite direction", {0, 0, 0}, {0, inf, 0}, z, 100, 200},
		{"no up", {0, 0, 0}, y, Eigen::Vector3d::Zero(), 100, 200},
		{"up along the direction", {0, 0, 0}, y, 2 * y, 100, 200},
		{"infinite height", {0, 0, 0}, y, z, inf, 200},
		{"infinite depth", {0, 0, 0}, y, z, 100, inf},
		{"NaN depth", {0, 0, 0}, y, z, 100, nan},
		// A camera shows a positive height and depth of the world: none shows a speck or nothing.
		{"no height", {0, 0, 0}, y, z, 0, 200},
		{"negative height", {0, 0, 0}, y, z, -100, 200},
		{"no depth", {0, 0, 0}, y, z, 100, 0},
		{"negative depth", {0, 0, 0}, y, z, 100, -200},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		GlVolumeView view;
		ASSERT_TRUE(view.setCamera({1, 2, 3}, y, z, 50, 80));
		// A copy, so it keeps the old matrices whatever the refused call does to the view.
		const GL::ViewState before = view.viewState();
		Log::ScopedCapture capture;
		EXPECT_FALSE(view.setCamera(c.center, c.direction, c.up, c.height, c.depth));
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
		EXPECT_EQ(view.viewState().viewMatrix, before.viewMatrix);
		EXPECT_EQ(view.viewState().projectionMatrix, before.projectionMatrix);
	}
}
}
}
