/*
 * Exercises axis-aligned boxes and planes on small hand-computed cases and on the limits of
 * double. A box starts empty and grows by points or other boxes; a plane is built from
 * coefficients or from a point and a normal, and is normalised on the way. Both report through
 * isValid whether they hold a usable result. The extreme cases check that intermediate sums,
 * squares and products do not overflow, vanish or turn into NaN when the result itself can be
 * represented.
 */
#include "host/core/AlignedBox.h"
#include "tests/support/LogCapture.h"
#include "host/core/Plane.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kestrion;
using Geometry::AlignedBox;
using Geometry::Plane;
using Eigen::Vector3d;

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}

TEST(AlignedBox, EmptyBoxHoldsNothingAndStaysEmptyUnderEveryOperation)
{
	AlignedBox empty;
	EXPECT_FALSE(empty.isValid());
	EXPECT_TRUE(empty.isEmpty());
	// An empty box reports zeros here, so callers have to ask isValid to tell it from a single
	// point at the origin.
	EXPECT_EQ(empty.extent(), Vector3d::Zero());
	EXPECT_EQ(empty.center(), Vector3d::Zero());
	EXPECT_FALSE(empty.contains(Vector3d::Zero()));
	// Whatever an empty box stores for its corners must not become a valid box by being
	// transformed.
	EXPECT_FALSE(empty.transformed(Eigen::Matrix4d::Identity()).isValid());

	AlignedBox box(Vector3d(0, 0, 0), Vector3d(1, 1, 1));
	EXPECT_FALSE(box.intersection(empty).isValid());
	EXPECT_FALSE(empty.intersection(box).isValid());
	EXPECT_FALSE(box.contains(empty));

	AlignedBox grown = box;
	grown.addBox(empty);
	EXPECT_EQ(grown, box);
	empty.addBox(AlignedBox());
	EXPECT_EQ(empty, AlignedBox());
}

TEST(AlignedBox, GrowsByPointsAndBoxesAndIgnoresNaN)
{
	AlignedBox box;
	EXPECT_TRUE(box.addPoint(Vector3d(1, 6, 3)));
	// One point is already a valid box of zero extent (a single keypoint has bounds).
	EXPECT_TRUE(box.isValid());
	EXPECT_EQ(box.extent(), Vector3d::Zero());
	EXPECT_TRUE(box.addPoint(Vector3d(4, 2, 8)));
	// One NaN coordinate rejects the whole point: the two values of 100 must not reach the maximum
	// either.
	EXPECT_FALSE(box.addPoint(Vector3d(kNaN, 100, 100)));
	// The extremes are taken per axis: (1, 6, 3) and (4, 2, 8) give (1, 2, 3) and (4, 6, 8),
	// neither of which was added as a point.
	EXPECT_EQ(box.min(), Vector3d(1, 2, 3));
	EXPECT_EQ(box.max(), Vector3d(4, 6, 8));
	EXPECT_EQ(box.extent(), Vector3d(3, 4, 5));
	EXPECT_EQ(box.center(), Vector3d(2.5, 4, 5.5));

	// The added box is flat in y and z and lies within the old range there, so the minimum moves
	// in x alone.
	box.addBox(AlignedBox(Vector3d(-1, 3, 3), Vector3d(0, 3, 3)));
	EXPECT_EQ(box.min(), Vector3d(-1, 2, 3));

	AlignedBox infinite;
	EXPECT_TRUE(infinite.addPoint(Vector3d(kInf, 0, 0)));
	EXPECT_TRUE(infinite.isValid());
}

TEST(AlignedBox, CentreOfABoxFarOutIsItsMiddle)
{
	// Half the sum of the corners would pass the largest double on the way.
	const AlignedBox far(Vector3d(1.5e308, -1.7e308, 1e308), Vector3d(1.7e308, -1.5e308, 1e308));
	// In x the sum would be 3.2e308, beyond the largest double of about 1.8e308, while the middle,
	// 1.6e308, is representable.
	EXPECT_EQ(far.center(), Vector3d(1.6e308, -1.6e308, 1e308));
	// Here the difference of the corners, 3.4e308, is what overflows, so minimum plus half the
	// extent would fail as well.
	const AlignedBox wide(Vector3d(-1.7e308, -1, 0), Vector3d(1.7e308, 1, 0));
	EXPECT_EQ(wide.center(), Vector3d::Zero());
}

TEST(AlignedBox, ContainsIsClosed)
{
	const AlignedBox box(Vector3d(0, 0, 0), Vector3d(1, 2, 3));
	EXPECT_TRUE(box.contains(Vector3d(0, 0, 0)));
	EXPECT_TRUE(box.contains(Vector3d(1, 2, 3)));
	EXPECT_TRUE(box.contains(Vector3d(0.5, 1, 1.5)));
	EXPECT_FALSE(box.contains(Vector3d(1.0000001, 1, 1)));
	// Comparisons with NaN are false, so the test must be phrased such that this means outside.
	EXPECT_FALSE(box.contains(Vector3d(kNaN, 1, 1)));
	EXPECT_TRUE(box.contains(AlignedBox(Vector3d(0, 0, 0), Vector3d(1, 1, 1))));
	EXPECT_FALSE(box.contains(AlignedBox(Vector3d(0, 0, 0), Vector3d(1, 1, 4))));
}

TEST(AlignedBox, TransformedBoundsAllEightCorners)
{
	const AlignedBox box(Vector3d(0, 0, 0), Vector3d(1, 2, 3));
	// Applied from right to left, first the turn and then the shift: the corner (1, 2, 3) turns to
	// (-2, 1, 3) and moves to (8, 21, 33).
	Eigen::Affine3d t = Eigen::Translation3d(10, 20, 30) * Eigen::AngleAxisd(M_PI / 2, Vector3d::UnitZ());
	const AlignedBox rotated = box.transformed(t.matrix());
	// x' = −y + 10, y' = x + 20.
	EXPECT_TRUE(rotated.min().isApprox(Vector3d(8, 20, 30)));
	EXPECT_TRUE(rotated.max().isApprox(Vector3d(10, 21, 33)));

	// A 45° turn widens the box: only corners, not min and max alone, give this.
	Eigen::Affine3d r(Eigen::AngleAxisd(M_PI / 4, Vector3d::UnitZ()));
	// The corner (1, 1) turns to (0, √2) and (-1, -1) to (0, -√2), so these two alone would give a
	// width of zero in x. The other two corners supply 2√2.
	const AlignedBox unit(Vector3d(-1, -1, 0), Vector3d(1, 1, 0));
	EXPECT_TRUE(unit.transformed(r.matrix()).extent().isApprox(Vector3d(2 * std::sqrt(2.0), 2 * std::sqrt(2.0), 0)));

	// The fourth row is not used for a perspective division.
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	// With a division, w would be 2 + 5x, and the corners would shrink.
	m(3, 3) = 2.0;
	m(3, 0) = 5.0;
	EXPECT_EQ(box.transformed(m), box);
}

TEST(AlignedBox, TransformedKeepsAnInfiniteSide)
{
	// A corner at infinity times a zero of the matrix is no number: that corner was dropped, and
	// the box lost its infinite side.
	const AlignedBox box(Vector3d(0, 0, 0), Vector3d(kInf, 1, 1));
	// Even the identity is a hard case: its zeros times infinity give NaN.
	EXPECT_EQ(box.transformed(Eigen::Matrix4d::Identity()), box);
	Eigen::Matrix4d quarterTurn = Eigen::Matrix4d::Identity();
	// Filled row by row, this means x' = 5 - y and y' = x once the shift below is added. So y from
	// 0 to 1 gives x' from 4 to 5, and the infinite side moves to y.
	quarterTurn.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
	quarterTurn.topRightCorner<3, 1>() = Vector3d(5, 0, 0);
	const AlignedBox turned = box.transformed(quarterTurn);
	EXPECT_EQ(turned.min(), Vector3d(4, 0, 0));
	EXPECT_EQ(turned.max(), Vector3d(5, kInf, 1));
}

TEST(AlignedBox, Intersection)
{
	const AlignedBox a(Vector3d(0, 0, 0), Vector3d(2, 2, 2));
	const struct
	{
		AlignedBox other;
		bool valid;
		Vector3d min, max;
	} cases[] = {
		{AlignedBox(Vector3d(1, 1, 1), Vector3d(3, 3, 3)), true, Vector3d(1, 1, 1), Vector3d(2, 2, 2)},
		{AlignedBox(Vector3d(-1, -1, -1), Vector3d(5, 5, 5)), true, Vector3d(0, 0, 0), Vector3d(2, 2, 2)},
		{AlignedBox(Vector3d(2, 0, 0), Vector3d(3, 1, 1)), true, Vector3d(2, 0, 0), Vector3d(2, 1, 1)},  // touching face
		{AlignedBox(Vector3d(2.5, 0, 0), Vector3d(3, 1, 1)), false, {}, {}},
		{AlignedBox(Vector3d(0, 0, 3), Vector3d(1, 1, 4)), false, {}, {}},
	};
	for (const auto& c : cases)
	{
		const AlignedBox i = a.intersection(c.other);
		EXPECT_EQ(i.isValid(), c.valid);
		// The result must not depend on the order, and two empty results compare equal.
		EXPECT_EQ(i, c.other.intersection(a));
		if (c.valid)
		{
			EXPECT_EQ(i.min(), c.min);
			EXPECT_EQ(i.max(), c.max);
		}
	}
}

TEST(Plane, FromComputerVisionNormalFormNormalises)
{
	// The coefficients are divided by the normal's length 2, giving (0, 0, 1, -2), the plane z =
	// 2. A point at z = 5 is then at distance 3, and one at z = 0 at -2, the sign telling the
	// side.
	const Plane p = Plane::fromComputerVisionNormalForm(Eigen::Vector4d(0, 0, 2, -4));
	ASSERT_TRUE(p.isValid());
	EXPECT_EQ(p.normal(), Vector3d(0, 0, 1));
	EXPECT_DOUBLE_EQ(p.offset(), -2.0);
	EXPECT_DOUBLE_EQ(p.signedDistance(Vector3d(7, 8, 5)), 3.0);
	EXPECT_DOUBLE_EQ(p.signedDistance(Vector3d(7, 8, 0)), -2.0);
	EXPECT_EQ(p.projection(Vector3d(1, 2, 5)), Vector3d(1, 2, 2));
	EXPECT_EQ(p.toComputerVisionNormalForm(), Eigen::Vector4d(0, 0, 1, -2));
	EXPECT_EQ(p.pointOnPlane(), Vector3d(0, 0, 2));

	// Oblique plane x + y = 2: the foot point of any p is p − (n·p + d) n.
	const Plane q = Plane::fromComputerVisionNormalForm(Eigen::Vector4d(3, 3, 0, -6));
	// The distance of (5, 1, 7) is 6/√2 - √2 = 2√2; going back that far along (1, 1, 0)/√2 takes 2
	// off x and y, giving (3, -1, 7).
	const Vector3d foot = q.projection(Vector3d(5, 1, 7));
	EXPECT_NEAR(q.signedDistance(foot), 0.0, 1e-12);
	EXPECT_TRUE(foot.isApprox(Vector3d(3, -1, 7)));
}

TEST(Plane, FromPointAndNormal)
{
	const Plane p = Plane::fromPointAndNormal(Vector3d(1, 1, 1), Vector3d(0, 3, 0));
	EXPECT_EQ(p.normal(), Vector3d(0, 1, 0));
	// The offset is minus the product of unit normal and point, here -1.
	EXPECT_DOUBLE_EQ(p.offset(), -1.0);
	EXPECT_DOUBLE_EQ(p.signedDistance(Vector3d(9, 1, -4)), 0.0);
	EXPECT_DOUBLE_EQ(p.signedDistance(Vector3d(0, -1, 0)), -2.0);

	const Plane defaults;
	EXPECT_EQ(defaults.normal(), Vector3d::UnitZ());
	EXPECT_EQ(defaults.offset(), 0.0);
}

TEST(Plane, NormalOfAnyFiniteLengthIsNormalised)
{
	// The squared length of these passes the largest double or falls below the smallest one.
	const struct
	{
		// In the second row the length is 5e300, giving -0.6, 0.8 and offset 1, though the squares
		// would overflow. In the last row even the reciprocal of 5e-320 overflows, so multiplying
		// by it would not work.
		Eigen::Vector4d coefficients;
		Vector3d normal;
		double offset;
	} cases[] = {
		{{1e200, 0, 0, 1e200}, {1, 0, 0}, 1.0},
		{{0, -3e300, 4e300, 5e300}, {0, -0.6, 0.8}, 1.0},
		{{1e-170, 0, 0, -2e-170}, {1, 0, 0}, -2.0},
		{{0, 0, 5e-320, 5e-320}, {0, 0, 1}, 1.0},
	};
	for (const auto& c : cases)
	{
		Log::ScopedCapture capture(1);
		const Plane p = Plane::fromComputerVisionNormalForm(c.coefficients);
		ASSERT_TRUE(p.isValid()) << c.coefficients.transpose();
		EXPECT_TRUE(p.normal().isApprox(c.normal, 1e-15)) << p.normal().transpose();
		EXPECT_NEAR(p.offset(), c.offset, 1e-15);
		// Extreme but usable input must not log anything.
		EXPECT_TRUE(capture.records().empty());
	}
}

TEST(Plane, DegenerateNormalGivesAnInvalidPlaneAndAnError)
{
	// The last lies farther from the origin than any double reaches.
	const Eigen::Vector4d bad[] = {{0, 0, 0, 1}, {kNaN, 0, 1, 0}, {0, 0, 1, kNaN}, {kInf, 0, 0, 0}, {1e-160, 0, 0, 1e300}};
	// The rows are a zero normal, NaN in the normal, NaN in the offset, an infinite normal, and an
	// offset that would become 1e300 / 1e-160 = 1e460.
	for (const auto& coefficients : bad)
	{
		Log::ScopedCapture capture(1);
		const Plane p = Plane::fromComputerVisionNormalForm(coefficients);
		EXPECT_FALSE(p.isValid());
		// An invalid plane answers NaN, which cannot be mistaken for a distance.
		EXPECT_TRUE(std::isnan(p.signedDistance(Vector3d::Zero())));
		ASSERT_EQ(capture.records().size(), 1u);
		EXPECT_EQ(capture.records()[0].level, Log::Error);
		EXPECT_EQ(capture.records()[0].category, "Core.Geometry");
	}
	Log::ScopedCapture capture(1);
	// The construction from a point and a normal refuses a zero normal in the same way, with one
	// message.
	EXPECT_FALSE(Plane::fromPointAndNormal(Vector3d::Zero(), Vector3d::Zero()).isValid());
	EXPECT_EQ(capture.records().size(), 1u);
}
