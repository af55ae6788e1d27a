/*
 * Gives the transform helpers owner matrices that are singular or not finite and checks that a
 * refused conversion returns false, keeps its output and logs nothing. Conversions that need the
 * matrix but not its inverse may still succeed if it is finite. As a contrast, scaled rotations
 * from 1e-300 to 1e300 must be inverted, because size alone does not make a matrix singular. The
 * last test takes an invertible matrix whose 3×3 block is singular, which deformations cannot use.
 */
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/transform/OwnerMatrix.h"
#include "anatomy/transform/TransformHelpers.h"
#include "tests/support/LogCapture.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/Spline.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <limits>

using namespace Kestrion;

namespace
{
struct SingularCase
{
	const char* name;
	Eigen::Matrix4d matrix;
	/// Whether M itself is finite (then the conversions that need only M still work).
	bool finite;
};

std::vector<SingularCase> singularCases()
{
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	// Flattens z: (1, 1, 5) and (1, 1, 9) both land on (1, 1, 0), so there is no way back.
	flat(2, 2) = 0;
	Eigen::Matrix4d withNaN = Eigen::Matrix4d::Identity();
	withNaN(0, 1) = std::numeric_limits<double>::quiet_NaN();
	Eigen::Matrix4d withInf = Eigen::Matrix4d::Identity();
	// The infinity sits in the translation. The 3×3 block is still the identity, so a check of its
	// determinant alone would not find it.
	withInf(1, 3) = std::numeric_limits<double>::infinity();
	return {{"zero", Eigen::Matrix4d::Zero(), true},
			{"flat", flat, true},
			{"NaN entry", withNaN, false},
			{"infinite entry", withInf, false}};
}

TEST(SingularOwner, InverseIsRefused)
{
	for (const auto& c : singularCases())
		EXPECT_FALSE(TransformHelpers::inverseOwnerMatrix(&c.matrix)) << c.name;
	// A null owner is not an error: it yields a matrix and not an empty optional.
	EXPECT_TRUE(TransformHelpers::inverseOwnerMatrix(nullptr));
}

// A scaled rotation is as far from singular at any size: its determinant, the cube of the scale,
// leaves the doubles long before the matrix or its inverse do.
TEST(SingularOwner, ScaledRotationsOfAnySizeAreInverted)
{
	const Eigen::Matrix3d rotation = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	// At 1e-110 the determinant is about 1e-330 and underflows to 0, and at 1e110 it overflows; at
	// 1e-90 and 1e90 it still fits.
	for (const double scale : {1e-300, 1e-150, 1e-110, 1e-90, 1.0, 1e90, 1e110, 1e150, 1e300})
	{
		SCOPED_TRACE(scale);
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = scale * rotation;
		// The translation grows with the scale, so the scale cancels in the inverse, whose
		// translation is -Rᵀ·(4, -5, 6) at any size.
		m.topRightCorner<3, 1>() = scale * Eigen::Vector3d(4, -5, 6);
		const std::optional<Eigen::Matrix4d> inverse = TransformHelpers::inverseOwnerMatrix(&m);
		// Records the failure and moves on to the next scale, where an ASSERT would end the test.
		if (!inverse)
		{
			ADD_FAILURE() << "refused";
			continue;
		}
		EXPECT_LT((*inverse * m - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(), 1e-14);
		// Multiplying by the scale brings the inverse block back to entries of at most about 1, so
		// one absolute tolerance suits all sizes.
		EXPECT_LT((inverse->topLeftCorner<3, 3>() * scale - rotation.transpose()).cwiseAbs().maxCoeff(), 1e-14);
		EXPECT_LT((inverse->topRightCorner<3, 1>() + rotation.transpose() * Eigen::Vector3d(4, -5, 6)).norm(), 1e-14);

		const Eigen::Vector3d world = scale * Eigen::Vector3d(7, 8, -9);
		Eigen::Vector3d local;
		EXPECT_TRUE(TransformHelpers::worldToLocal(world, &m, local));
		// Without the scale, world minus translation is (7, 8, -9) - (4, -5, 6) = (3, 13, -15),
		// which Rᵀ then turns into the local frame.
		EXPECT_LT((local - rotation.transpose() * Eigen::Vector3d(3, 13, -15)).norm(), 1e-13) << local.transpose();
	}
}

TEST(SingularOwner, ConversionsKeepTheirOutputAndSayNothing)
{
	Log::ScopedCapture capture;
	for (const auto& c : singularCases())
	{
		const Eigen::Matrix4d* m = &c.matrix;
		const Eigen::Vector3d p0(7, 8, 9);
		const Eigen::Vector4d plane0(1, 2, 3, 4);

		Eigen::Vector3d p = p0;
		EXPECT_FALSE(TransformHelpers::worldToLocal(Eigen::Vector3d(1, 1, 1), m, p)) << c.name;
		EXPECT_EQ(p, p0);
		// This direction needs the matrix alone, so the flat owner succeeds and gives (1, 1, 0).
		// With a NaN or infinite entry the call is refused and p keeps its earlier finite value.
		EXPECT_EQ(TransformHelpers::localToWorld(Eigen::Vector3d(1, 1, 1), m, p), c.finite) << c.name;
		EXPECT_TRUE(p.allFinite()) << c.name;

		Eigen::Vector4d plane = plane0;
		EXPECT_FALSE(TransformHelpers::worldToLocal(Eigen::Vector4d(0, 0, 1, 0), m, plane)) << c.name;
		// Planes are refused in this direction too, even for a finite matrix, because they map to
		// world by the transposed inverse.
		EXPECT_FALSE(TransformHelpers::localToWorld(Eigen::Vector4d(0, 0, 1, 0), m, plane)) << c.name;
		EXPECT_EQ(plane, plane0);

		Spline spline({{1, 2, 3}});
		EXPECT_FALSE(TransformHelpers::worldToLocal(Spline({{0, 0, 0}}), m, spline)) << c.name;
		EXPECT_EQ(spline.getPoints().front(), Eigen::Vector3d(1, 2, 3));

		AnatomicalStructureDeformation deformation;
		deformation.linearPart().translation() = Eigen::Vector3d(1, 0, 0);
		AnatomicalStructureDeformation in;
		in.keypointDeformations()["k"] = {Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(0, 0, 1)};
		EXPECT_FALSE(TransformHelpers::worldToLocal(in, m, deformation)) << c.name;
		EXPECT_FALSE(TransformHelpers::localToWorld(in, m, deformation)) << c.name;
		EXPECT_EQ(deformation.linearPart().translation(), Eigen::Vector3d(1, 0, 0));
		EXPECT_TRUE(deformation.keypointDeformations().empty());

		Mesh mesh;
		Eigen::Matrix4d local = Eigen::Matrix4d::Constant(5);
		EXPECT_FALSE(TransformHelpers::worldToLocal(mesh, m, local)) << c.name;
		EXPECT_EQ(local, Eigen::Matrix4d::Constant(5));
		// Placing a mesh takes only the product of owner and local matrix, so a finite singular
		// owner is accepted here.
		EXPECT_EQ(TransformHelpers::localToWorld(Eigen::Matrix4d::Identity(), m, mesh), c.finite) << c.name;
		EXPECT_TRUE(mesh.matrixToWorld().allFinite()) << c.name;
	}
	EXPECT_TRUE(capture.records().empty());
}
}

// An image set cannot take a singular placement: the conversion must say so, not report success
// while the set keeps where it was.
TEST(SingularOwner, ImageSetsRefuseEverySingularOwner)
{
	Log::ScopedCapture capture;
	for (const auto& c : singularCases())
	{
		SharedImageSet set;
		set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2, 2)));
		Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
		// Differs from the identity, so a refused call that reset the set would show.
		placement.topRightCorner<3, 1>() = Eigen::Vector3d(1, 2, 3);
		set.setMatrixToWorld(placement);
		EXPECT_FALSE(TransformHelpers::localToWorld(Eigen::Matrix4d::Identity(), &c.matrix, set)) << c.name;
		EXPECT_EQ(set.matrixToWorld(), placement) << c.name;
	}
	EXPECT_TRUE(capture.records().empty());
}

namespace
{
TEST(SingularOwner, InvertibleMatrixWithoutLinearPartIsRefusedForDeformations)
{
	// A permutation swapping x with the homogeneous coordinate: invertible, but its 3×3 block is
	// singular, so no similarity can stand for it.
	Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
	// Maps (x, y, z, 1) to (1, y, z, x); the 3×3 block is diag(0, 1, 1) with determinant 0.
	m(0, 3) = m(3, 0) = m(1, 1) = m(2, 2) = 1;
	// Shows that the refusals below are due to the singular block and not to a missing inverse.
	ASSERT_TRUE(TransformHelpers::inverseOwnerMatrix(&m));
	AnatomicalStructureDeformation in;
	in.keypointDeformations()["k"] = {Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(0, 0, 1)};
	AnatomicalStructureDeformation out;
	EXPECT_FALSE(TransformHelpers::worldToLocal(in, &m, out));
	EXPECT_FALSE(TransformHelpers::localToWorld(in, &m, out));
	EXPECT_TRUE(out.keypointDeformations().empty());
}
}
