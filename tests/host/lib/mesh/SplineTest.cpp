/*
 * Checks a curve through control points, evaluated at a parameter that runs from 0 to 1 over all
 * segments, and its sampling into a polyline. The cases cover open and closed curves, too few
 * points to form one, coordinates near the limit of a double, and refused input. Errors are
 * matched by their exact text, so a message that is missing or superfluous in those comparisons
 * fails too. The out-of-memory case runs in a child process, because it caps the address space of
 * the process it runs in.
 */
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "host/lib/mesh/Spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <limits>

using namespace Kestrion;

namespace
{
const std::vector<Eigen::Vector3d> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

void expectNear(const std::optional<Eigen::Vector3d>& actual, const Eigen::Vector3d& expected)
{
	// The assertion guards the dereference below, but it returns only from this helper; the
	// calling test goes on.
	ASSERT_TRUE(actual.has_value());
	EXPECT_LT((*actual - expected).norm(), 1e-12) << actual->transpose() << " vs " << expected.transpose();
}
}

TEST(Spline, PassesThroughItsControlPoints)
{
	for (bool closed : {false, true})
	{
		const Spline spline(kSquare, closed);
		const auto segments = spline.numberOfSegments();
		EXPECT_EQ(segments, closed ? 4 : 3);
		// Control point i lies at i / segments: kSquare[1] is at 1/3 on the open curve and at 1/4
		// on the closed one, where t = 1 is the first point again.
		for (std::size_t i = 0; i < kSquare.size(); ++i)
			expectNear(spline.evaluate(static_cast<double>(i) / static_cast<double>(segments)), kSquare[i]);
	}
}

TEST(Spline, OpenClampsAndClosedWraps)
{
	const Spline open(kSquare, false);
	expectNear(open.evaluate(-0.5), kSquare.front());
	expectNear(open.evaluate(1.5), kSquare.back());

	const Spline closed(kSquare, true);
	expectNear(closed.evaluate(1.0), kSquare.front());
	// 0.1, 1.1 and -0.9 differ by whole turns, so they name the same place. They are compared with
	// a tolerance because the wrapped values are rounded.
	const auto a = closed.evaluate(0.1);
	const auto b = closed.evaluate(1.1);
	const auto c = closed.evaluate(-0.9);
	ASSERT_TRUE(a && b && c);
	EXPECT_LT((*a - *b).norm(), 1e-12);
	EXPECT_LT((*a - *c).norm(), 1e-12);
	// The closing segment bulges outwards, symmetric about its midpoint.
	expectNear(closed.evaluate(0.875), {-0.125, 0.5, 0});
}

TEST(Spline, EvenlySpacedCollinearPointsGiveAStraightEvenCurve)
{
	// The mirrored end points keep the end segments as straight and even as the inner ones.
	const Spline line({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false);
	// Two segments share the range, so x is 2t: t = 0.25 is half way along the first segment and
	// gives 0.5.
	for (double t : {0.1, 0.25, 0.5, 0.9})
		expectNear(line.evaluate(t), {2.0 * t, 0, 0});
}

// Control points near the largest double: the curve passes through them and stays between them,
// although twice a point, or a mirrored end point, would not be a double.
TEST(Spline, PointsNearTheLargestDoubleGiveAFiniteCurve)
{
	// A double ends near 1.8e308, so 2 * big, or the difference between big and -big, is already
	// infinite.
	const double big = 1e308;
	const std::vector<Eigen::Vector3d> points = {{big, 0, 0}, {-big, big, 0}, {big, big, 0}, {1.2 * big, 0, -big}};
	for (bool closed : {false, true})
	{
		SCOPED_TRACE(closed);
		const Spline spline(points, closed);
		const double segments = static_cast<double>(spline.numberOfSegments());
		for (std::size_t i = 0; i < points.size(); ++i)
		{
			const auto at = spline.evaluate(static_cast<double>(i) / segments);
			ASSERT_TRUE(at);
			// The largest coordinate is compared instead of the norm, whose squares would overflow
			// at this size. The tolerance scales with the points: 1e-12 * big is 1e296.
			EXPECT_LE((*at - points[i]).cwiseAbs().maxCoeff(), 1e-12 * big) << i << ": " << at->transpose();
		}
		for (const Eigen::Vector3d& p : spline.sample(8))
			EXPECT_TRUE(p.allFinite()) << p.transpose();
	}
	// Two points: both ends are mirrored.
	const auto middle = Spline({{big, -big, 0}, {-big, big, 0}}).evaluate(0.5);
	ASSERT_TRUE(middle);
	// The two points are each other's negatives, so the middle is zero up to rounding at their
	// scale.
	EXPECT_LE(middle->cwiseAbs().maxCoeff(), 1e-12 * big) << middle->transpose();
}

TEST(Spline, FewPoints)
{
	Log::ScopedCapture capture;
	const Spline empty;
	EXPECT_EQ(empty.numberOfSegments(), 0);
	EXPECT_FALSE(empty.evaluate(0.5).has_value());
	EXPECT_TRUE(empty.sample(4).empty());

	const Spline one({{1, 2, 3}}, true);
	expectNear(one.evaluate(0.7), {1, 2, 3});
	// Without a segment the step count does not matter: the single point comes back once.
	EXPECT_EQ(one.sample(4), std::vector<Eigen::Vector3d>(1, Eigen::Vector3d(1, 2, 3)));

	// Two points cannot close a loop: the curve stays the segment between them.
	const Spline two({{0, 0, 0}, {2, 0, 0}}, true);
	EXPECT_EQ(two.numberOfSegments(), 1);
	expectNear(two.evaluate(0.5), {1, 0, 0});
	// Exactly one message: evaluate() on the empty spline logs, while sampling it and asking two
	// points to close stay silent.
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to evaluate the spline: it has no points"});
}

TEST(Spline, Sampling)
{
	const auto open = Spline(kSquare, false).sample(5);
	// Three segments of 5 steps plus the end point make 16, and index 5 is where the second
	// segment starts. The closed curve has 4 * 5 = 20, with no extra point for the end.
	ASSERT_EQ(open.size(), 16u);
	EXPECT_EQ(open.front(), kSquare.front());
	EXPECT_EQ(open.back(), kSquare.back());
	EXPECT_LT((open[5] - kSquare[1]).norm(), 1e-12);

	const auto closed = Spline(kSquare, true).sample(5);
	EXPECT_EQ(closed.size(), 20u);

	Log::ScopedCapture capture;
	EXPECT_TRUE(Spline(kSquare).sample(0).empty());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to sample the spline: 0 steps per segment is outside 1 to 1000000"});
}

namespace
{
/// A curve of 1000 segments sampled with 100000 steps each, 2.4 GB of points with 64 MB to spare:
/// exits 0 when the polyline is refused with its reason.
[[noreturn]] void sampleMorePointsThanMemoryHolds()
{
	std::vector<Eigen::Vector3d> points(1001);
	for (std::size_t i = 0; i < points.size(); ++i)
		points[i] = Eigen::Vector3d(static_cast<double>(i), 0.0, 0.0);
	// 1001 points make 1000 segments, hence 1000 * 100000 + 1 points to sample. The step count is
	// within the allowed 1000000, so the refusal has to come from memory.
	const Spline spline(points);
	Log::ScopedCapture capture;
	// The cap comes after the spline and the capture are set up, so that the sampling is what runs
	// into it.
	Testing::capAddressSpace(std::uint64_t(64) << 20);
	bool refused = false;
	try
	{
		refused = spline.sample(100000).empty();
	}
	catch (const std::exception&)
	{
		// A separate code tells an escaped exception from a wrong result or message, which exits
		// with 1. _exit skips static destructors and exit handlers.
		_exit(2);
	}
	_exit(refused && capture.texts(Log::Error) ==
							 std::vector<std::string>{"Failed to sample the spline: out of memory for 100000001 points"}
			  ? 0
			  : 1);
}
}

TEST(SplineDeathTest, SamplingMorePointsThanMemoryHoldsIsRefused)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// This style runs the binary anew for the child instead of only forking, so the child does not
	// inherit the state of other threads.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(sampleMorePointsThanMemoryHolds(), ::testing::ExitedWithCode(0), "");
}

TEST(Spline, NaNIsRefusedAndCopiesAreIndependent)
{
	Spline spline(kSquare);
	Log::ScopedCapture capture;
	EXPECT_FALSE(spline.setPoints({{0, 0, 0}, {std::nan(""), 0, 0}}));
	// A refused set leaves the earlier points in place, whereas a constructor given such points
	// ends up with none.
	EXPECT_EQ(spline.getPoints(), kSquare);
	EXPECT_FALSE(spline.evaluate(std::nan("")).has_value());
	EXPECT_TRUE(Spline({{std::nan(""), 0, 0}}).getPoints().empty());
	EXPECT_EQ(capture.texts(Log::Error).front(), "Failed to set the spline's points: point 1 has a NaN coordinate");

	Spline copy(spline);
	// Changing the copy's points and closedness must not reach the original.
	copy.setPoints({{5, 5, 5}});
	copy.setClosed(true);
	EXPECT_EQ(spline.getPoints(), kSquare);
	EXPECT_FALSE(spline.isClosed());
}

// An infinite control point would turn its neighbourhood of the curve into NaN (∞ − ∞).
TEST(Spline, InfinitePointsAreRefused)
{
	const double inf = std::numeric_limits<double>::infinity();
	// Both signs are tried, on different axes, so a check of one sign or of x alone would fail
	// here.
	for (const Eigen::Vector3d& bad : {Eigen::Vector3d(inf, 0, 0), Eigen::Vector3d(0, 0, -inf)})
	{
		SCOPED_TRACE(bad.transpose());
		Spline spline(kSquare);
		Log::ScopedCapture capture;
		EXPECT_FALSE(spline.setPoints({{0, 0, 0}, {1, 0, 0}, bad}));
		EXPECT_EQ(spline.getPoints(), kSquare);
		EXPECT_TRUE(Spline({{0, 0, 0}, bad}).getPoints().empty());
		// One error from setPoints and one from the constructor; the capture is new in each pass,
		// so the count starts at zero.
		ASSERT_EQ(capture.texts(Log::Error).size(), 2u);
		EXPECT_EQ(capture.texts(Log::Error).front(), "Failed to set the spline's points: point 2 has an infinite coordinate");
	}
}
