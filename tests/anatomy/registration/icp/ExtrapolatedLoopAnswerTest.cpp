#include "ICPSurfacePairs.h"
#include "PlainAnswer.h"
#include "anatomy/registration/icp/AbstractMulticlassICP.h"

#include <gtest/gtest.h>

#include <Eigen/LU>

#include <omp.h>

#include <cstdio>
#include <optional>

using namespace Kestrion;
using namespace Kestrion::ICPTest;
using namespace Kestrion::ASCRegistrationMethods;
using namespace Kestrion::ASCRegistrationMethods::ICPUtils;

// The extrapolated loop may only reach the plain loop's answer sooner. Its answer is compared with
// the plain loop's fixed point (the plain loop run on until its steps vanish), which its own stop
// may fall short of where the last steps crawl.

namespace
{
struct Registration
{
	Eigen::Matrix4d transform;
	int steps = 0;
	bool converged = false;
	int plainRestarts = 0;
};

/// Rigid single-set ICP of `moving` onto `fixed` on `threads` threads. With `toFixedPoint` the
/// loop's own stop is off and the run ends once two steps in a row change nothing (1e-9), or
/// without `converged` after 2,000 steps.
Registration registerPair(const Points& fixed, const Points& moving, bool accelerated, int threads, bool toFixedPoint = false)
{
	const int before = omp_get_max_threads();
	omp_set_num_threads(threads);
	const std::vector<PointsWithMetadata> fixedSets{PointsWithMetadata(AnatomyPlugin::ContentType::PointClouds, "a", "k", fixed)};
	std::vector<PointsWithMetadata> movingSets{PointsWithMetadata(AnatomyPlugin::ContentType::PointClouds, "a", "k", moving)};
	AffineLinearFit<Rigid> fit(1);
	AbstractMulticlassICP<AffineLinearFit<Rigid>> icp(fit, fixedSets, movingSets);
	icp.maxIterations = toFixedPoint ? Settling::budget : 500.0;
	icp.setAccelerated(accelerated);
	Settling settling;
	if (toFixedPoint)
	{
		icp.setStopWhenConverged(false);
		icp.setStepObserver([&](int, const Eigen::Matrix4d& T) { return settling(T); });
	}
	const MulticlassICPResult result = icp.run();
	omp_set_num_threads(before);
	return {icp.transform(), result.iterations, toFixedPoint ? settling.settled() : result.converged, result.plainRestarts};
}

/// The plain loop's fixed point from `start` (the transform its steps leave unchanged), if it
/// has one within its step budget.
std::optional<Eigen::Matrix4d> plainFixedPoint(const SurfacePair& pair, const Eigen::Matrix4d& start)
{
	const Registration run = registerPair(pair.fixed, mapped(start, pair.moving), false, 1, true);
	if (!run.converged)
		return std::nullopt;
	return Eigen::Matrix4d(run.transform * start);
}

double distance(const SurfacePair& pair, const Eigen::Matrix4d& a, const Eigen::Matrix4d& b)
{
	return rms(mapped(a, pair.moving), mapped(b, pair.moving));
}

/// The plain loop's answers from starts a little off the pair's own (±0.5° about each axis, with
/// 0.5 mm), all taken through the same point of the moving set.
std::vector<Eigen::Matrix4d> answersFromNearbyStarts(const SurfacePair& pair)
{
	std::vector<Eigen::Matrix4d> answers;
	const Eigen::Vector3d centre = centroid(pair.moving);
	for (int k = 0; k < 4; ++k)
	{
		const Eigen::Vector3d axis = Eigen::Vector3d::Unit(k % 3);
		const Eigen::Matrix3d turn = rotation(k < 2 ? 0.5 : -0.5, axis);
		const Eigen::Matrix4d nudge = affine(turn, centre - turn * centre + 0.5 * Eigen::Vector3d::Unit((k + 1) % 3));
		if (const auto answer = plainFixedPoint(pair, nudge))
			answers.push_back(*answer);
	}
	return answers;
}

struct TableCase
{
	Surface surface;
	PairKind kind;
	int points;
	double degrees;
};

/// Every kind of pair at every size on both surfaces: the small ones (where a few points decide
/// where a step leads) from every start, the large ones from one start each, so that every kind
/// at every size meets every start once per surface or more: 100 pairs, some seconds' work.
std::vector<TableCase> tableCases()
{
	const PairKind kinds[] = {PairKind::SamePointsNoise005, PairKind::SamePointsNoise02, PairKind::SamePointsNoise05, PairKind::Independent,
							  PairKind::PartialOverlap};
	const int sizes[] = {1000, 2000, 5000, 10000};
	const double starts[] = {10.0, 20.0, 30.0, 45.0};
	std::vector<TableCase> cases;
	for (int s = 0; s < 2; ++s)
		for (int k = 0; k < 5; ++k)
			for (int n = 0; n < 4; ++n)
				for (int a = 0; a < 4; ++a)
					if (sizes[n] <= 2000 || a == (n + k + 2 * s) % 4)
						cases.push_back({s == 0 ? Surface::Skull : Surface::Femur, kinds[k], sizes[n], starts[a]});
	return cases;
}

/// How the extrapolated loop's answer compares with the plain loop's on one pair.
struct Verdict : AnswerCheck
{
	/// Starts half a degree away lead the plain loop elsewhere: its answer is an accident of its
	/// exact start.
	bool accident = false;
	/// The furthest from the truth that the plain loop ends from those nearby starts.
	double worstNearby = 0.0;
};

Verdict judge(const SurfacePair& pair, bool shared, const Registration& plain, const Registration& extrapolated)
{
	Verdict verdict;
	// The plain loop's answer: where its steps settle, continued from its own stop. Where they
	// never settle (two matchings taking turns) it has none to reach.
	const std::optional<Eigen::Matrix4d> answer = plainFixedPoint(pair, plain.transform);
	if (!answer)
		return verdict;
	static_cast<AnswerCheck&>(verdict) = checkAnswer(pair, shared, medianSpacing(pair.fixed), *answer, plain.transform, extrapolated.transform);
	if (!verdict.judged || verdict.same)
		return verdict;
	for (const Eigen::Matrix4d& nearby : answersFromNearbyStarts(pair))
	{
		verdict.accident = verdict.accident || distance(pair, nearby, *answer) > verdict.tolerance;
		verdict.worstNearby = std::max(verdict.worstNearby, distance(pair, nearby, pair.truth));
	}
	return verdict;
}
}

TEST(ExtrapolatedLoop, EndsWhereThePlainLoopEndsOnEveryKindOfPair)
{
	for (const TableCase& c : tableCases())
	{
		SCOPED_TRACE(testing::Message() << nameOf(c.surface) << ", " << nameOf(c.kind) << ", " << c.points << " points, " << c.degrees << "°");
		const SurfacePair pair = makeSurfacePair(c.surface, c.kind, c.points, c.degrees);

		// Same input, same answer: every loop gives the same transform on 1 and on 8 threads.
		const Registration plain = registerPair(pair.fixed, pair.moving, false, 1);
		const Registration extrapolated = registerPair(pair.fixed, pair.moving, true, 1);
		EXPECT_EQ(registerPair(pair.fixed, pair.moving, false, 8).transform, plain.transform);
		EXPECT_EQ(registerPair(pair.fixed, pair.moving, true, 8).transform, extrapolated.transform);

		const Verdict verdict = judge(pair, sharesPoints(c.kind), plain, extrapolated);
		if (!verdict.judged)
			continue;
		EXPECT_TRUE(extrapolated.converged);
		if (verdict.same)
			continue;
		// Only where the plain loop's own answer is an accident of its exact start may the
		// extrapolated loop end elsewhere, and then no further from the truth than the plain loop
		// from the nearby starts.
		EXPECT_TRUE(verdict.accident) << "the extrapolated loop ends " << verdict.toAnswer << " mm from the plain loop's answer, " << verdict.error
									  << " mm from the truth";
		EXPECT_LE(verdict.error, verdict.worstNearby + verdict.tolerance);
	}
}

// The table above on other draws of the same kinds (some minutes' work; run it by name, with
// --gtest_also_run_disabled_tests): it prints where the extrapolated loop ends elsewhere than the
// plain loop, and holds every run to a stop wherever the plain loop's steps settle on the truth.
TEST(ExtrapolatedLoop, DISABLED_EndsWhereThePlainLoopEndsOnManyDraws)
{
	const PairKind kinds[] = {PairKind::SamePointsNoise005, PairKind::SamePointsNoise02, PairKind::SamePointsNoise05, PairKind::Independent,
							  PairKind::PartialOverlap};
	const double starts[] = {10.0, 20.0, 30.0, 45.0};
	int judged = 0;
	int lost = 0;
	int accidents = 0;
	for (std::uint32_t draw = 1; draw <= 30; ++draw)
		for (Surface surface : {Surface::Skull, Surface::Femur})
			for (PairKind kind : kinds)
				for (int points : {1000, 2000, 5000})
					for (int a = 0; a < 4; ++a)
					{
						// 5,000 points from one start per draw and kind, in turn.
						if (points == 5000 && (a + static_cast<int>(kind) + static_cast<int>(surface) + static_cast<int>(draw)) % 4 != 0)
							continue;
						SCOPED_TRACE(testing::Message() << "draw " << draw << ", " << nameOf(surface) << ", " << nameOf(kind) << ", " << points << " points, "
														<< starts[a] << "°");
						const SurfacePair pair = makeSurfacePair(surface, kind, points, starts[a], draw);
						const Registration plain = registerPair(pair.fixed, pair.moving, false, 1);
						const Registration extrapolated = registerPair(pair.fixed, pair.moving, true, 1);
						const Verdict verdict = judge(pair, sharesPoints(kind), plain, extrapolated);
						if (!verdict.judged)
							continue;
						++judged;
						EXPECT_TRUE(extrapolated.converged);
						if (verdict.same)
							continue;
						const bool excused = verdict.accident && verdict.error <= verdict.worstNearby + verdict.tolerance;
						(excused ? accidents : lost) += 1;
						std::printf("%s: draw %u, %s, %s, %d points, %g°: %.4f mm from the truth in %d steps, the plain answer %.4f mm in %d\n",
									excused ? "elsewhere, as the plain loop from a nearby start" : "lost", draw, nameOf(surface), nameOf(kind), points,
									starts[a], verdict.error, extrapolated.steps, verdict.answerError, plain.steps);
					}
	std::printf("%d pairs judged: %d lost, %d elsewhere where the plain loop's own answer is an accident of its start\n", judged, lost, accidents);
}

TEST(ExtrapolatedLoop, StepsThatEndInACycleOrADentOffThePlainPathGoBackToThePlainLoop)
{
	// Femurs with a third cut away, 1,000 points: the extrapolated steps once ended where two
	// matchings take turns, which the plain loop's path never meets, and ran all 500 steps there.
	// A vault of 1,000 points sampled once and jittered by 0.05 mm, from 30°: they once settled
	// 23 mm off the truth, in a dent beside the plain loop's slow slide, which passes it and reaches
	// the truth. The run then goes back to the plain loop from the start: its answer is the plain
	// loop's to the last digit, on any number of threads.
	struct Case
	{
		Surface surface;
		PairKind kind;
		std::uint32_t draw;
		double degrees;
	};
	for (const Case& c : {Case{Surface::Femur, PairKind::PartialOverlap, 1, 20.0}, Case{Surface::Femur, PairKind::PartialOverlap, 13, 10.0},
						  Case{Surface::Femur, PairKind::PartialOverlap, 27, 45.0}, Case{Surface::Skull, PairKind::SamePointsNoise005, 1, 30.0}})
	{
		SCOPED_TRACE(testing::Message() << nameOf(c.surface) << ", " << nameOf(c.kind) << ", draw " << c.draw << ", " << c.degrees << "°");
		const SurfacePair pair = makeSurfacePair(c.surface, c.kind, 1000, c.degrees, c.draw);
		const Registration plain = registerPair(pair.fixed, pair.moving, false, 1);
		ASSERT_TRUE(plain.converged);
		for (int threads : {1, 8})
		{
			const Registration extrapolated = registerPair(pair.fixed, pair.moving, true, threads);
			EXPECT_EQ(extrapolated.plainRestarts, 1);
			EXPECT_TRUE(extrapolated.converged);
			EXPECT_EQ(extrapolated.transform, plain.transform);
			EXPECT_LT(extrapolated.steps, 500);
		}
	}
}

TEST(ExtrapolatedLoop, ASampleRegisteredBackOntoItselfIsNotLost)
{
	// A vault sampled once, jittered by 0.2 mm and moved by 45° and 22.5 mm: the extrapolated loop
	// once kept starts whose crowded matches lowered the robust energy while the pose got worse,
	// and wandered 14 mm off the truth for 500 steps without a stop. The plain loop gets there.
	const SurfacePair pair = makeSurfacePair(Surface::Skull, PairKind::SamePointsNoise02, 2000, 45.0);
	const Registration plain = registerPair(pair.fixed, pair.moving, false, 1);
	const std::optional<Eigen::Matrix4d> answer = plainFixedPoint(pair, plain.transform);
	ASSERT_TRUE(answer);
	ASSERT_LT(distance(pair, *answer, pair.truth), 0.02);
	const Registration extrapolated = registerPair(pair.fixed, pair.moving, true, 1);
	EXPECT_TRUE(extrapolated.converged);
	EXPECT_LT(distance(pair, extrapolated.transform, *answer), 0.01);
	EXPECT_LT(extrapolated.steps, plain.steps / 2);
}
