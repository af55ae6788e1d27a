#include "ICPTestData.h"
#include "anatomy/registration/icp/AndersonAcceleration.h"

#include <gtest/gtest.h>

#include <Eigen/LU>

using namespace Kestrion::ICPTest;
using namespace Kestrion::ASCRegistrationMethods::ICPUtils;

TEST(AndersonAcceleration, SolvesASlowLinearIterationAndStaysAtItsFixedPoint)
{
	// x ← M x + b contracting by 0.98 per step: the plain iteration needs hundreds of steps to
	// get within 1e-8; the combination of a few steps is exact for a linear map.
	Eigen::Matrix3d m;
	m << 0.98, 0.01, 0.0, -0.01, 0.97, 0.0, 0.0, 0.0, 0.5;
	const Eigen::Vector3d b(1.0, -2.0, 0.5);
	const Eigen::Vector3d fixedPoint = (Eigen::Matrix3d::Identity() - m).inverse() * b;
	AndersonAcceleration anderson(5);
	Eigen::VectorXd x = Eigen::VectorXd::Zero(3);
	int steps = 0;
	while ((x - fixedPoint).norm() > 1e-8 && steps < 50)
	{
		x = anderson.next(x, m * x + b);
		++steps;
	}
	EXPECT_LE(steps, 6);
	// At the fixed point every residual is 0: the next point is the fixed point itself.
	EXPECT_LT((anderson.next(fixedPoint, m * fixedPoint + b) - fixedPoint).norm(), 1e-8);
	anderson.reset();
	EXPECT_EQ(anderson.size(), 0);
	// One pair alone gives no combination: the image is the next point.
	EXPECT_EQ(anderson.next(x, 2.0 * x), 2.0 * x);
}

TEST(TransformCoding, CombinationsStayTransformsOfTheModel)
{
	const Eigen::Vector3d centre(10, -5, 3);
	const Eigen::Matrix4d a = affine(rotation(20, {1, 2, 3}) * Eigen::Vector3d(1.2, 0.9, 1.0).asDiagonal(), {1, 2, 3});
	const Eigen::Matrix4d b = affine(rotation(-15, {0, 1, 1}) * Eigen::Vector3d(0.8, 1.1, 1.3).asDiagonal(), {-2, 0, 4});
	for (DeformationModel model : {Translation, Rigid, RigidScaling, VolumePreserving, FullAffine})
	{
		SCOPED_TRACE(testing::Message() << "model " << model);
		const TransformCoding coding(model, {centre}, {50.0});
		const auto pa = coding.encode({a});
		const auto pb = coding.encode({b});
		ASSERT_TRUE(pa && pb);
		// An extrapolation (weights 2 and −1) decodes to a transform of the model.
		const auto combined = coding.decode(2.0 * *pa - *pb);
		ASSERT_TRUE(combined);
		const Eigen::Matrix3d linear = combined->front().topLeftCorner<3, 3>();
		switch (model)
		{
		case Translation:
			EXPECT_TRUE(linear.isIdentity(1e-12));
			break;
		case Rigid:
			EXPECT_TRUE((linear * linear.transpose()).isIdentity(1e-12));
			EXPECT_NEAR(linear.determinant(), 1.0, 1e-12);
			break;
		case RigidScaling:
			EXPECT_TRUE((linear * linear.transpose()).isApprox(std::cbrt(linear.determinant() * linear.determinant()) * Eigen::Matrix3d::Identity(), 1e-12));
			break;
		case VolumePreserving:
			EXPECT_NEAR(linear.determinant(), 1.0, 1e-12);
			break;
		default:
			// FullAffine: the code is exact, so a transform decodes to itself.
			EXPECT_TRUE(coding.decode(*pa)->front().isApprox(a, 1e-12));
			break;
		}
	}
	// A reflection has no proper polar decomposition: it cannot be coded.
	const TransformCoding coding(FullAffine, {centre}, {50.0});
	EXPECT_FALSE(coding.encode({affine(Eigen::Vector3d(-1, 1, 1).asDiagonal(), {0, 0, 0})}));
	EXPECT_FALSE(coding.encode({a, b}));
}
