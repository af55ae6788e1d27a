/*
 * Checks the conversion between a similarity transform and seven numbers: scale at index 0,
 * translation at 1 to 3, rotation at 4 to 6. Scale is stored as ten times its logarithm and angles
 * as tenths of their degrees, so seven zeros mean the identity. The centre is not among the
 * parameters and survives deserialize. The wrapper writes through the pointer it was given, and so
 * do its clones.
 */
#include "anatomy/shapemodels/ScaledIso3ParameterWrapper.h"
#include "anatomy/similarity/ScaledIso3.h"
#include "host/lib/math/Pose.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace Kestrion;

TEST(ScaledIso3ParameterWrapper, IdentityIsSevenZerosAndZerosKeepTheCentre)
{
	ScaledIso3 t(Eigen::Vector3d(1, 2, 3));
	ScaledIso3ParameterWrapper wrapper("ScaledIso3", &t);
	ASSERT_EQ(wrapper.dim(), 7);
	std::array<double, 7> x;
	// Filled with 9 so that an entry serialize failed to write would show.
	x.fill(9.0);
	wrapper.serialize(x.data());
	for (double v : x)
		EXPECT_EQ(v, 0.0);

	t.scale() = 3.0;
	t.translation() = Eigen::Vector3d(4, 5, 6);
	t.orthogonal() = Pose::eulerToMat({10, 20, 30});
	const std::array<double, 7> zeros{};
	wrapper.deserialize(zeros.data());
	EXPECT_EQ(t.scale(), 1.0);
	EXPECT_EQ(t.translation(), Eigen::Vector3d::Zero());
	EXPECT_TRUE(t.orthogonal().isApprox(Eigen::Matrix3d::Identity()));
	ASSERT_TRUE(t.center());
	EXPECT_EQ(*t.center(), Eigen::Vector3d(1, 2, 3));
}

TEST(ScaledIso3ParameterWrapper, RoundTripAndScalingOfTheSteps)
{
	ScaledIso3 t(std::nullopt);
	t.scale() = 1.25;
	t.translation() = Eigen::Vector3d(-7.5, 0.125, 30);
	t.orthogonal() = Pose::eulerToMat({-40, 25, 170});
	ScaledIso3ParameterWrapper wrapper("P", &t);
	std::array<double, 7> x;
	wrapper.serialize(x.data());
	// 10·ln(1.25) is about 2.231. The angles -40° and 170° become -4 and 17, compared with a
	// tolerance since they are recovered from the matrix.
	EXPECT_NEAR(x[0], 10 * std::log(1.25), 1e-12);
	EXPECT_EQ(x[1], -7.5);
	EXPECT_NEAR(x[4], -4.0, 1e-9);
	EXPECT_NEAR(x[6], 17.0, 1e-9);

	const ScaledIso3 before = t;
	// Cleared first, so that the values checked below can only come from x.
	t = ScaledIso3::identity();
	wrapper.deserialize(x.data());
	EXPECT_NEAR(t.scale(), 1.25, 1e-12);
	EXPECT_EQ(t.translation(), before.translation());
	EXPECT_NEAR((t.orthogonal() - before.orthogonal()).norm(), 0.0, 1e-9);

	// One unit in parameter 0 is a factor exp(0.1) in scale; one unit in parameter 4 is 10°.
	x[0] += 1.0;
	x[4] += 1.0;
	wrapper.deserialize(x.data());
	EXPECT_NEAR(t.scale(), 1.25 * std::exp(0.1), 1e-12);
	// x[4] went from -4 to -3, which turns the first Euler angle from -40° to -30°.
	EXPECT_NEAR(Pose::matToEuler(t.orthogonal())[0], -30.0, 1e-6);
}

TEST(ScaledIso3ParameterWrapper, NamesAndClonesWriteTheSameTransform)
{
	ScaledIso3 t = ScaledIso3::identity();
	ScaledIso3ParameterWrapper wrapper("ScaledIso3", &t);
	const std::vector<std::pair<int, std::string>> names{{0, "ScaledIso3 scale"}, {1, "ScaledIso3 translation X"},
		{3, "ScaledIso3 translation Z"}, {4, "ScaledIso3 rotation X"}, {6, "ScaledIso3 rotation Z"},
		{7, "Invalid Parameter(!)"}, {-1, "Invalid Parameter(!)"}};
	for (const auto& [i, name] : names)
		EXPECT_EQ(wrapper.name(i), name);

	auto a = wrapper.clone();
	auto b = a->clone();
	const std::array<double, 7> first{0, 1, 0, 0, 0, 0, 0}, second{0, 2, 0, 0, 0, 0, 0};
	a->deserialize(first.data());
	// b is a clone of a clone. Its write of 2 replaces the 1 written by a, which shows that both
	// still target t.
	b->deserialize(second.data());
	EXPECT_EQ(t.translation().x(), 2.0);
	EXPECT_EQ(b->name(2), "ScaledIso3 translation Y");
}
