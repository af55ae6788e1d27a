#include "tests/support/LogCapture.h"
#include "host/lib/math/Pose.h"

#include <gtest/gtest.h>

#include <random>

using namespace Kestrion;

namespace
{
// Geodesic (Karcher) mean by fixed-point iteration in the tangent space: a method independent of
// the eigenvector one, which agrees with it to third order in the spread.
Eigen::Quaterniond karcherMean(const std::vector<Eigen::Quaterniond>& qs, const std::vector<double>& ws)
{
	Eigen::Quaterniond mean = qs.front();
	double total = 0.0;
	for (double w : ws)
		total += w;
	for (int iteration = 0; iteration < 100; ++iteration)
	{
		Eigen::Vector3d step = Eigen::Vector3d::Zero();
		for (size_t i = 0; i < qs.size(); ++i)
		{
			Eigen::Quaterniond delta = mean.conjugate() * qs[i];
			if (delta.w() < 0.0)
				delta.coeffs() = -delta.coeffs();
			const Eigen::AngleAxisd aa(delta);
			step += ws[i] * aa.angle() * aa.axis();
		}
		step /= total;
		if (step.norm() < 1e-15)
			break;
		mean = mean * Eigen::Quaterniond(Eigen::AngleAxisd(step.norm(), step.normalized()));
		mean.normalize();
	}
	return mean;
}

Eigen::Quaterniond randomNear(const Eigen::Quaterniond& base, double maxAngle, std::mt19937& rng)
{
	std::uniform_real_distribution<double> unit(-1.0, 1.0);
	const Eigen::Vector3d axis = Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized();
	return base * Eigen::Quaterniond(Eigen::AngleAxisd(maxAngle * std::abs(unit(rng)), axis));
}
}

TEST(Pose, WeightedAverageMatchesIterativeMeanAndIgnoresSigns)
{
	std::mt19937 rng(42);
	std::uniform_real_distribution<double> weight(0.1, 2.0);
	for (int trial = 0; trial < 20; ++trial)
	{
		const Eigen::Quaterniond base = Eigen::Quaterniond::UnitRandom();
		std::vector<Eigen::Quaterniond> qs;
		std::vector<double> ws;
		for (int i = 0; i < 6; ++i)
		{
			qs.push_back(randomNear(base, 0.2, rng));
			ws.push_back(weight(rng));
		}
		const Eigen::Quaterniond expected = karcherMean(qs, ws);
		const Eigen::Quaterniond average = Pose::computeQuaternionWeightedAverage(qs, ws);
		EXPECT_NEAR(average.norm(), 1.0, 1e-12);
		EXPECT_LT(average.angularDistance(expected), 1e-3) << "trial " << trial;

		// q and −q are one rotation: flipping inputs must not move the mean.
		for (size_t i = 0; i < qs.size(); i += 2)
			qs[i].coeffs() = -qs[i].coeffs();
		EXPECT_LT(Pose::computeQuaternionWeightedAverage(qs, ws).angularDistance(average), 1e-12);
	}
}

TEST(Pose, WeightedAverageExactCases)
{
	const Eigen::Vector3d z = Eigen::Vector3d::UnitZ();
	const Eigen::Quaterniond a(Eigen::AngleAxisd(0.0, z));
	const Eigen::Quaterniond b(Eigen::AngleAxisd(1.2, z));

	// Equal weights about one axis: the half angle, whatever the weights' common scale (even
	// where their products underflow or their sum overflows).
	for (const double w : {5.0, std::ldexp(1.0, -1074), 1e308})
	{
		Log::ScopedCapture capture;
		EXPECT_LT(Pose::computeQuaternionWeightedAverage({a, b}, {w, w}).angularDistance(Eigen::Quaterniond(Eigen::AngleAxisd(0.6, z))),
				  1e-12)
			<< w;
		EXPECT_TRUE(capture.records().empty()) << w;
	}
	// One input alone, in its own hemisphere even when given as −q.
	Eigen::Quaterniond negated = b;
	negated.coeffs() = -negated.coeffs();
	const Eigen::Quaterniond single = Pose::computeQuaternionWeightedAverage({negated}, {0.3});
	EXPECT_TRUE(single.coeffs().isApprox(negated.coeffs(), 1e-12));
	// A zero weight removes an input.
	EXPECT_LT(Pose::computeQuaternionWeightedAverage({a, b}, {0.0, 1.0}).angularDistance(b), 1e-12);
	// Non-unit inputs count as their rotation, also where the sum of their squares would
	// overflow or vanish (they were refused as not finite or zero).
	for (const double length : {3.0, 1e200, 1e-200})
	{
		Log::ScopedCapture capture;
		Eigen::Quaterniond longB = b;
		longB.coeffs() *= length;
		EXPECT_LT(Pose::computeQuaternionWeightedAverage({a, longB}, {1.0, 1.0}).angularDistance(Eigen::Quaterniond(Eigen::AngleAxisd(0.6, z))),
				  1e-12)
			<< length;
		EXPECT_TRUE(capture.records().empty()) << length;
	}
}

TEST(Pose, InvalidInputIsAnErrorAndGivesTheIdentity)
{
	const Eigen::Quaterniond q(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitX()));
	Eigen::Quaterniond zero;
	zero.coeffs().setZero();
	struct Case
	{
		const char* name;
		std::vector<Eigen::Quaterniond> qs;
		std::vector<double> ws;
	};
	const std::vector<Case> cases = {
		{"empty", {}, {}},
		{"zero weight sum", {q, q}, {1.0, -1.0}},
		{"negative weight sum", {q}, {-1.0}},
		{"NaN weight", {q}, {std::nan("")}},
		{"size mismatch", {q, q}, {1.0}},
		{"zero quaternion", {q, zero}, {1.0, 1.0}},
	};
	for (const auto& c : cases)
	{
		Log::ScopedCapture capture;
		const Eigen::Quaterniond result = Pose::computeQuaternionWeightedAverage(c.qs, c.ws);
		EXPECT_TRUE(result.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs())) << c.name;
		const auto records = capture.records();
		ASSERT_EQ(records.size(), 1u) << c.name;
		EXPECT_EQ(records[0].level, Log::Error) << c.name;
		EXPECT_EQ(records[0].category, "Lib.Pose") << c.name;
	}
}

TEST(Pose, EulerConversionsAreMutuallyInverse)
{
	const std::vector<Eigen::Vector3d> angles{{0, 0, 0}, {10, -20, 30}, {-170, 45, 179}, {90, 0, -90}, {5, 89.9, -3}};
	for (const auto& a : angles)
	{
		SCOPED_TRACE(a.transpose());
		const Eigen::Matrix3d r = Pose::eulerToMat(a);
		EXPECT_NEAR((r * r.transpose() - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12);
		EXPECT_NEAR((Pose::matToEuler(r) - a).norm(), 0.0, 1e-6);
	}
	// x about the x axis first: a point on y turns towards z.
	EXPECT_NEAR((Pose::eulerToMat({90, 0, 0}) * Eigen::Vector3d::UnitY() - Eigen::Vector3d::UnitZ()).norm(), 0.0, 1e-12);
	// Gimbal lock still gives a matrix that maps back to the same rotation.
	const Eigen::Matrix3d locked = Pose::eulerToMat({30, 90, 40});
	EXPECT_NEAR((Pose::eulerToMat(Pose::matToEuler(locked)) - locked).norm(), 0.0, 1e-9);
}

TEST(Pose, EulerAnglesNearGimbalLockStillMapBackToTheRotation)
{
	// Within a few millionths of a degree of ±90° about y the x angle was dropped as if locked,
	// and the angles' matrix missed the rotation by as much.
	for (const double y : {90.0 - 5e-5, 90.0 - 1e-7, -90.0 + 3e-6, 89.0})
		for (const Eigen::Vector3d& xz : {Eigen::Vector3d(30, 0, 40), Eigen::Vector3d(-120, 0, 170)})
		{
			SCOPED_TRACE(testing::Message() << y << " " << xz.transpose());
			const Eigen::Matrix3d r = Pose::eulerToMat({xz.x(), y, xz.z()});
			EXPECT_NEAR((Pose::eulerToMat(Pose::matToEuler(r)) - r).cwiseAbs().maxCoeff(), 0.0, 1e-14);
		}
}

TEST(Pose, EulerAnglesOfAMatrixThatIsNoRotationAreRefused)
{
	const Eigen::Matrix3d r = Pose::eulerToMat({10, 30, 20});
	Eigen::Matrix3d sheared = r;
	sheared(0, 1) += 0.5;
	Eigen::Matrix3d mirrored = r;
	mirrored.col(0) *= -1.0;
	Eigen::Matrix3d notFinite = r;
	notFinite(1, 2) = std::numeric_limits<double>::quiet_NaN();
	Eigen::Matrix3d infinite = r;
	infinite(0, 0) = std::numeric_limits<double>::infinity();
	const std::vector<std::pair<const char*, Eigen::Matrix3d>> cases{{"scaled", 2.0 * r}, {"sheared", sheared}, {"mirrored", mirrored},
		{"zero", Eigen::Matrix3d::Zero()}, {"NaN", notFinite}, {"infinite", infinite}};
	for (const auto& [name, m] : cases)
	{
		SCOPED_TRACE(name);
		Log::ScopedCapture capture;
		EXPECT_TRUE(Pose::matToEuler(m).array().isNaN().all()) << Pose::matToEuler(m).transpose();
		const auto records = capture.records();
		ASSERT_FALSE(records.empty());
		EXPECT_EQ(records[0].level, Log::Error);
		EXPECT_EQ(records[0].category, "Lib.Pose");
	}
	// The rounding a rotation picks up in products and fits, or written out with a few decimals,
	// is not refused.
	Log::ScopedCapture capture;
	Eigen::Matrix3d rounded = r;
	rounded(0, 0) += 1e-10;
	EXPECT_NEAR((Pose::matToEuler(rounded) - Eigen::Vector3d(10, 30, 20)).norm(), 0.0, 1e-6);
	const Eigen::Matrix3d fourDecimals = (r * 1e4).array().round() / 1e4;
	EXPECT_NEAR((Pose::matToEuler(fourDecimals) - Eigen::Vector3d(10, 30, 20)).norm(), 0.0, 0.05);
	EXPECT_TRUE(capture.records().empty());
}
