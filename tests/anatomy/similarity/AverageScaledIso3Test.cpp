/*
 * Checks the weighted average of transforms that may or may not have a centre. Translations of all
 * inputs are summed with the weights as given, without normalising them; when no weights are
 * passed, each input counts equally. Centre, rotation and scale are taken from the centred inputs,
 * and an uncentred one counts as unrotated with scale 1. A weight list that is too short is logged
 * as an error and replaced by equal weights.
 */
#include "anatomy/similarity/AverageScaledIso3.h"
#include "tests/support/LogCapture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Kestrion;

namespace
{
ScaledIso3 translationOnly(const Eigen::Vector3d& t)
{
	ScaledIso3 s = ScaledIso3::identity();
	s.translation() = t;
	return s;
}

Eigen::Matrix3d turnZ(double angle)
{
	return Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}
}

TEST(AverageScaledIso3, EmptyListIsTheCentredIdentityAtTheOrigin)
{
	// The surplus weight has no transform to apply to and must not disturb the result.
	const ScaledIso3 average = averageScaledIso3({}, std::vector<double>{1.0});
	ASSERT_TRUE(average.center());
	EXPECT_EQ(*average.center(), Eigen::Vector3d::Zero());
	EXPECT_TRUE(average.orthogonal().isIdentity());
	EXPECT_EQ(average.translation(), Eigen::Vector3d::Zero());
	EXPECT_EQ(average.scale(), 1.0);
}

TEST(AverageScaledIso3, OneCentredTransformIsItself)
{
	const ScaledIso3 t(Eigen::Vector3d(1, 2, 3), turnZ(0.8), Eigen::Vector3d(-1, 0, 4), 1.7);
	const ScaledIso3 average = averageScaledIso3({t});
	ASSERT_TRUE(average.center());
	EXPECT_TRUE(average.center()->isApprox(*t.center()));
	EXPECT_TRUE(average.orthogonal().isApprox(t.orthogonal(), 1e-12));
	EXPECT_TRUE(average.translation().isApprox(t.translation()));
	EXPECT_NEAR(average.scale(), 1.7, 1e-12);
}

TEST(AverageScaledIso3, TranslationsAreSummedWithTheGivenWeights)
{
	ScaledIso3 a = translationOnly(Eigen::Vector3d(1, 0, 0));
	a.orthogonal() = turnZ(1.0); // inert without a centre, and not averaged either
	a.scale() = 3.0;
	const ScaledIso3 b = translationOnly(Eigen::Vector3d(3, 0, 0));

	// Each transform weighs 1/2, so x is (1 + 3)/2 = 2.
	const ScaledIso3 mean = averageScaledIso3({a, b});
	EXPECT_FALSE(mean.center());
	EXPECT_TRUE(mean.translation().isApprox(Eigen::Vector3d(2, 0, 0)));
	EXPECT_TRUE(mean.orthogonal().isIdentity());
	EXPECT_EQ(mean.scale(), 1.0);

	// Weights 1 and 1 are not divided by their sum, so x is 1 + 3 = 4. The third weight has no
	// transform and is ignored.
	const ScaledIso3 sum = averageScaledIso3({a, b}, std::vector<double>{1.0, 1.0, 7.0});
	EXPECT_TRUE(sum.translation().isApprox(Eigen::Vector3d(4, 0, 0)));
}

TEST(AverageScaledIso3, CentredAndUncentredTransformsMix)
{
	const ScaledIso3 centred(Eigen::Vector3d(5, 0, 0), turnZ(0.4), Eigen::Vector3d(2, 0, 0), 4.0);
	// The translation's stored rotation and scale act nowhere, so they count as none.
	ScaledIso3 uncentred = translationOnly(Eigen::Vector3d(0, 2, 0));
	uncentred.orthogonal() = turnZ(1.3);
	uncentred.scale() = 9.0;

	// The angle is halfway between 0.4 and 0. Scales 4 and 1 give their geometric mean, 2, not
	// 2.5. The centre stays at 5 because the uncentred input has none to contribute.
	const ScaledIso3 average = averageScaledIso3({centred, uncentred});
	ASSERT_TRUE(average.center());
	EXPECT_TRUE(average.center()->isApprox(Eigen::Vector3d(5, 0, 0)));
	EXPECT_TRUE(average.translation().isApprox(Eigen::Vector3d(1, 1, 0)));
	EXPECT_TRUE(average.orthogonal().isApprox(turnZ(0.2), 1e-12));
	EXPECT_NEAR(average.scale(), 2.0, 1e-12);

	// Centred transforms whose weights do not sum to a positive value give no centre.
	const ScaledIso3 noCentre = averageScaledIso3({centred, uncentred}, std::vector<double>{0.0, 1.0});
	// The only centred transform has weight 0, so just the other's translation remains, at full
	// weight.
	EXPECT_FALSE(noCentre.center());
	EXPECT_TRUE(noCentre.translation().isApprox(Eigen::Vector3d(0, 2, 0)));
}

TEST(AverageScaledIso3, TooFewWeightsIsAnErrorAndFallsBackToEqualWeights)
{
	const std::vector<ScaledIso3> transforms = {translationOnly(Eigen::Vector3d(1, 0, 0)), translationOnly(Eigen::Vector3d(3, 0, 0)),
												translationOnly(Eigen::Vector3d(5, 0, 0))};
	// The capture must exist before the call to collect what it logs.
	Log::ScopedCapture capture;
	const ScaledIso3 average = averageScaledIso3(transforms, std::vector<double>{1.0});
	// Equal weights give (1 + 3 + 5)/3 = 3; applying the single weight to the first transform
	// would give 1.
	EXPECT_TRUE(average.translation().isApprox(Eigen::Vector3d(3, 0, 0)));
	const auto records = capture.records();
	// Stops the test here if the count is wrong, since records[0] is read next.
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].level, Log::Error);
	EXPECT_EQ(records[0].category, "AnatomyPlugin.ScaledIso3");
	EXPECT_EQ(records[0].text, "averageScaledIso3: 1 weights for 3 transforms; using equal weights");
}
