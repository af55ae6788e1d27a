/*
 * Checks the conversions between local and world coordinates for points, planes, splines and
 * placed data objects. Points go through the owner matrix or its inverse, planes through the
 * transposed inverse, and the world matrix of an object is owner times local, so the tests compare
 * against these formulas as well as making round trips. Image sets have tests of their own, as
 * they need a frame before they can hold a placement. The last test uses finite owners that would
 * push far values out of the range of doubles, where the output has to stay unchanged.
 */
#include "anatomy/transform/TransformHelpers.h"

#include "host/graph/Graph.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <gtest/gtest.h>

using namespace Kestrion;

namespace
{
// Scales along the local axes first, then rotates, then translates; the last row stays (0, 0, 0,
// 1).
Eigen::Matrix4d affine(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& t, const Eigen::Vector3d& scales)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix() * scales.asDiagonal();
	m.topRightCorner<3, 1>() = t;
	return m;
}

// With unequal scales the transposed block is not a multiple of the inverse, so code that took the
// one for the other, or moved plane normals like points, would fail.
const Eigen::Matrix4d kGeneral = affine(0.7, {1, 2, 3}, {4, -5, 6}, {2, 0.5, 1.5});

TEST(TransformHelpersPoints, NullAndIdentityOwnersLeavePointsAndPlanes)
{
	const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
	const Eigen::Vector3d p(1, -2, 3);
	const Eigen::Vector4d plane(0.3, 0.4, 0.5, -2);
	// The cast gives both elements one pointer type, without which the type of the braced list
	// could not be deduced.
	for (const Eigen::Matrix4d* owner : {static_cast<const Eigen::Matrix4d*>(nullptr), &identity})
	{
		Eigen::Vector3d q;
		Eigen::Vector4d r;
		EXPECT_TRUE(TransformHelpers::localToWorld(p, owner, q));
		// Compared exactly and without a tolerance: neither a null owner nor the identity may
		// introduce rounding.
		EXPECT_EQ(q, p);
		EXPECT_TRUE(TransformHelpers::worldToLocal(p, owner, q));
		EXPECT_EQ(q, p);
		EXPECT_TRUE(TransformHelpers::localToWorld(plane, owner, r));
		EXPECT_EQ(r, plane);
		EXPECT_TRUE(TransformHelpers::worldToLocal(plane, owner, r));
		EXPECT_EQ(r, plane);
	}
}

TEST(TransformHelpersPoints, RoundTripAndNoProjectiveDivision)
{
	const Eigen::Vector3d p(1, -2, 3);
	Eigen::Vector3d local, back;
	ASSERT_TRUE(TransformHelpers::worldToLocal(p, &kGeneral, local));
	ASSERT_TRUE(TransformHelpers::localToWorld(local, &kGeneral, back));
	EXPECT_LT((back - p).norm(), 1e-12);
	// The round trip alone would also pass if both directions shared the same mistake, so the
	// local point is checked against the formula too.
	EXPECT_LT((local - (kGeneral.inverse() * p.homogeneous()).head<3>()).norm(), 1e-12);

	Eigen::Matrix4d projective = kGeneral;
	// With this row the fourth coordinate of the mapped p is 0.1 - 0.4 + 0.9 + 2 = 2.6. The
	// expected result is still that of kGeneral, so the conversion must not divide by it.
	projective.row(3) << 0.1, 0.2, 0.3, 2;
	Eigen::Vector3d world;
	ASSERT_TRUE(TransformHelpers::localToWorld(p, &projective, world));
	EXPECT_LT((world - (kGeneral * p.homogeneous()).head<3>()).norm(), 1e-12);
}

TEST(TransformHelpersPlanes, IncidenceTranslationAndScale)
{
	const Eigen::Vector4d local(0, 0, 1, -2); // z = 2
	Eigen::Vector4d world;
	ASSERT_TRUE(TransformHelpers::localToWorld(local, &kGeneral, world));
	// Both points have z = 2 and so lie on the local plane; mapped by the owner, they must lie on
	// the mapped plane, which makes the product 0.
	for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 2), Eigen::Vector3d(5, -1, 2)})
		EXPECT_NEAR(world.dot(kGeneral * p.homogeneous()), 0.0, 1e-12);
	Eigen::Vector4d back;
	ASSERT_TRUE(TransformHelpers::worldToLocal(world, &kGeneral, back));
	EXPECT_LT((back - local).norm(), 1e-12);

	const Eigen::Vector3d t(1, 2, 3);
	const Eigen::Matrix4d translation = affine(0, {0, 0, 1}, t, {1, 1, 1});
	ASSERT_TRUE(TransformHelpers::localToWorld(local, &translation, world));
	// Moving the plane n·x + d = 0 by t turns d into d - n·t, here -2 - 3 = -5.
	EXPECT_NEAR(world[3], local[3] - local.head<3>().dot(t), 1e-12);

	const Eigen::Matrix4d scaling = affine(0.4, {0, 1, 0}, {0, 0, 0}, {3, 3, 3});
	ASSERT_TRUE(TransformHelpers::localToWorld(local, &scaling, world));
	// The normal is not brought back to unit length: the transposed inverse of a scale of 3
	// shortens it to 1/3, and the way to local coordinates lengthens it to 3.
	EXPECT_NEAR(world.head<3>().norm(), 1.0 / 3.0, 1e-12);
	ASSERT_TRUE(TransformHelpers::worldToLocal(local, &scaling, world));
	EXPECT_NEAR(world.head<3>().norm(), 3.0, 1e-12);
}

TEST(TransformHelpersSplines, RoundTripInPlaceAndEmpty)
{
	const std::vector<Eigen::Vector3d> points{{0, 0, 0}, {1, 2, 3}, {-1, 0, 4}};
	Spline spline(points);
	// Input and output are the same spline, so the conversion has to cope with writing over its
	// own source.
	ASSERT_TRUE(TransformHelpers::worldToLocal(spline, &kGeneral, spline));
	EXPECT_LT((spline.getPoints()[1] - (kGeneral.inverse() * points[1].homogeneous()).head<3>()).norm(), 1e-12);
	ASSERT_TRUE(TransformHelpers::localToWorld(spline, &kGeneral, spline));
	ASSERT_EQ(spline.getPoints().size(), points.size());
	for (size_t i = 0; i < points.size(); ++i)
		EXPECT_LT((spline.getPoints()[i] - points[i]).norm(), 1e-12);

	Spline empty;
	Spline out(points);
	// An empty spline is converted and not refused: the call succeeds and clears the three points
	// that out held.
	ASSERT_TRUE(TransformHelpers::localToWorld(empty, nullptr, out));
	EXPECT_TRUE(out.getPoints().empty());
}

// Runs one sequence for a default-constructible object type. Without an owner the world matrix is
// the local one; with kGeneral it is the owner times the local matrix, in that order, and
// converting back returns the local matrix.
template <typename X>
void checkDataObject()
{
	X object;
	const Eigen::Matrix4d local = affine(0.2, {0, 0, 1}, {1, 0, 0}, {1, 1, 1});
	ASSERT_TRUE(TransformHelpers::localToWorld(local, nullptr, object));
	EXPECT_TRUE(object.matrixToWorld().isApprox(local));
	Eigen::Matrix4d out;
	ASSERT_TRUE(TransformHelpers::worldToLocal(object, nullptr, out));
	EXPECT_TRUE(out.isApprox(local));

	ASSERT_TRUE(TransformHelpers::localToWorld(local, &kGeneral, object));
	EXPECT_TRUE(object.matrixToWorld().isApprox(kGeneral * local));
	ASSERT_TRUE(TransformHelpers::worldToLocal(object, &kGeneral, out));
	EXPECT_TRUE(out.isApprox(local));
}

TEST(TransformHelpersDataObjects, OwnerTimesLocal)
{
	checkDataObject<Mesh>();
	checkDataObject<PointCloud>();
	checkDataObject<Graph>();
}

TEST(TransformHelpersDataObjects, ImageSetFollowsItsFirstFrame)
{
	// An empty image set has no placement of its own; give it one frame.
	SharedImageSet images;
	const ImageDescriptor descriptor(PixelType::Float, 2, 2);
	ASSERT_TRUE(images.add(std::make_shared<SharedImage>(descriptor)));
	const Eigen::Matrix4d local = affine(0.2, {0, 0, 1}, {1, 0, 0}, {1, 1, 1});
	ASSERT_TRUE(TransformHelpers::localToWorld(local, &kGeneral, images));
	EXPECT_TRUE(images.matrixToWorld().isApprox(kGeneral * local));
	Eigen::Matrix4d out;
	ASSERT_TRUE(TransformHelpers::worldToLocal(images, &kGeneral, out));
	EXPECT_TRUE(out.isApprox(local));
}

TEST(TransformHelpersDataObjects, AnImageSetFollowsATurnedOwner)
{
	// The local matrix of an image set comes from the owner's inverse, whose last row rounding can
	// leave a hair off (0, 0, 0, 1): the set must still take it back, or it is left behind when its
	// owner moves. Every corner of the frame goes where the owner's motion takes it.
	SharedImageSet images;
	ImageDescriptor descriptor(PixelType::Float, 5, 6, 7);
	descriptor.setSpacing(Eigen::Vector3d(0.7, 1.1, 2.3), true);
	ASSERT_TRUE(images.add(std::make_shared<SharedImage>(descriptor)));
	const Eigen::Matrix4d placement = affine(0.35, {0, 1, 1}, {4, -2, 9}, {1, 1, 1});
	// The corners are taken at plus and minus these half edge lengths around the origin of the
	// image.
	const Eigen::Vector3d half = 0.5 * descriptor.extent();
	// Whether rounding disturbs the last row of the inverse depends on the numbers, hence several
	// scales and axes.
	for (double scale : {1.0, 0.9, 1.17, 1.3})
		for (const Eigen::Vector3d& axis : {Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(-2, 1, 1), Eigen::Vector3d(3, -1, 2)})
		{
			SCOPED_TRACE(testing::Message() << "scale " << scale << ", axis " << axis.transpose());
			// The previous round moved the set, so its placement is put back first.
			images.setMatrixToWorld(placement);
			const Eigen::Matrix4d owner = affine(M_PI / 6, axis, {2, 2, 2}, Eigen::Vector3d::Constant(scale));
			// Multiplying from the left adds a rigid motion in world coordinates to the owner.
			const Eigen::Matrix4d moved = affine(-0.4, {1, -1, 2}, {-3, 1, 5}, {1, 1, 1}) * owner;
			Eigen::Matrix4d local;
			ASSERT_TRUE(TransformHelpers::worldToLocal(images, &owner, local));
			EXPECT_TRUE(TransformHelpers::localToWorld(local, &moved, images));
			// Undoing the old owner and applying the new one gives the world motion that the set
			// has to follow.
			const Eigen::Matrix4d motion = moved * owner.inverse();
			for (int k = 0; k < 8; ++k)
			{
				// Bits 0, 1 and 2 of k choose the signs of x, y and z: k = 5 gives (+, -, +).
				const Eigen::Vector3d corner((k & 1 ? 1 : -1) * half.x(), (k & 2 ? 1 : -1) * half.y(), (k & 4 ? 1 : -1) * half.z());
				const Eigen::Vector3d expected = (motion * placement * corner.homogeneous()).head<3>();
				EXPECT_LT(((images.matrixToWorld() * corner.homogeneous()).head<3>() - expected).norm(), 1e-9) << "corner " << k;
			}
		}
}
}

// A finite matrix that would carry a far value to infinity is refused like a singular one: the
// output keeps what it held.
TEST(TransformHelpersOverflow, FarValuesAreNotCarriedToInfinity)
{
	const Eigen::Matrix4d grow = affine(0, {0, 0, 1}, {0, 0, 0}, {1e10, 1e10, 1e10});
	// The inverse of shrink scales by 1e10. So grow overflows where the matrix itself is used and
	// shrink where the inverse is: 1e300 times 1e10 is 1e310, beyond the largest double of about
	// 1.8e308.
	const Eigen::Matrix4d shrink = affine(0, {0, 0, 1}, {0, 0, 0}, {1e-10, 1e-10, 1e-10});

	Eigen::Vector3d p(1, 2, 3);
	EXPECT_FALSE(TransformHelpers::localToWorld(Eigen::Vector3d(1e300, 0, 0), &grow, p));
	EXPECT_FALSE(TransformHelpers::worldToLocal(Eigen::Vector3d(1e300, 0, 0), &shrink, p));
	EXPECT_EQ(p, Eigen::Vector3d(1, 2, 3));

	// A plane maps by the inverse transposed: the shrinking owner scales its normal up.
	Eigen::Vector4d plane(0, 0, 1, 4);
	EXPECT_FALSE(TransformHelpers::localToWorld(Eigen::Vector4d(1e300, 0, 0, 0), &shrink, plane));
	EXPECT_FALSE(TransformHelpers::worldToLocal(Eigen::Vector4d(1e300, 0, 0, 0), &grow, plane));
	EXPECT_EQ(plane, Eigen::Vector4d(0, 0, 1, 4));

	Spline spline({{1, 2, 3}});
	// The first point would convert without trouble and the second overflows, so a conversion that
	// wrote point by point would leave a half-changed spline.
	EXPECT_FALSE(TransformHelpers::localToWorld(Spline({{0, 0, 0}, {1e300, 0, 0}}), &grow, spline));
	EXPECT_EQ(spline.getPoints(), std::vector<Eigen::Vector3d>{Eigen::Vector3d(1, 2, 3)});

	Mesh mesh;
	Eigen::Matrix4d far = Eigen::Matrix4d::Identity();
	far(0, 3) = 1e300;
	EXPECT_FALSE(TransformHelpers::localToWorld(far, &grow, mesh));
	EXPECT_EQ(mesh.matrixToWorld(), Eigen::Matrix4d::Identity());
	// The far placement is itself finite and can be set directly; the overflow arises when the
	// inverse of shrink multiplies it.
	mesh.setMatrixToWorld(far);
	Eigen::Matrix4d local = Eigen::Matrix4d::Constant(5);
	EXPECT_FALSE(TransformHelpers::worldToLocal(mesh, &shrink, local));
	EXPECT_EQ(local, Eigen::Matrix4d::Constant(5));
}
