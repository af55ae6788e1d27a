#include "ICPSurfacePairs.h"
#include "anatomy/registration/icp/AbstractMulticlassICP.h"

#include <gtest/gtest.h>

#include <Eigen/LU>

#include <omp.h>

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
	icp.maxIterations = toFixedPoint ? 2000.0 : 500.0;
	icp.setAccelerated(accelerated);
	Eigen::Matrix4d last = Eigen::Matrix4d::Identity();
	int still = 0;
	if (toFixedPoint)
	{
		icp.setStopWhenConverged(false);
		icp.setStepObserver([&](int, const Eigen::Matrix4d& T) {
			still = (T - last).norm() < 1e-9 ? still + 1 : 0;
			last = T;
			return still < 2;
		});
	}
	const MulticlassICPResult result = icp.run();
	omp_set_num_threads(before);
	return {icp.transform(), result.iterations, toFixedPoint ? still >= 2 : result.converged, result.plainRestarts};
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

		// The plain loop's answer: where its steps settle, continued from its own stop. Where they
		// never settle (two matchings taking turns) it has none to reach.
		const std::optional<Eigen::Matrix4d> answer = plainFixedPoint(pair, plain.transform);
		if (!answer)
			continue;
		const double spacing = medianSpacing(pair.fixed);
		const double answerError = distance(pair, *answer, pair.truth);
		const double error = distance(pair, extrapolated.transform, pair.truth);
		// The plain loop converges when its answer is the truth, to within the noise where both
		// sides share their points and to within the sampling otherwise.
		const bool shared = sharesPoints(c.kind);
		if (answerError > (shared ? 0.1 : spacing))
			continue;
		EXPECT_TRUE(extrapolated.converged);
		// Shared points: the same answer, to 0.01 mm RMS over the moving points. Independent
		// samples have many fixed points a fraction of their spacing apart, among which the path
		// decides: no further from the truth than the plain loop's answer or its own stop.
		const double tolerance = shared ? 0.01 : 0.25 * spacing;
		const bool same = shared ? distance(pair, extrapolated.transform, *answer) <= tolerance
								 : error <= std::max(answerError, distance(pair, plain.transform, pair.truth)) + tolerance;
		if (same)
			continue;
		// Only where the plain loop's own answer is an accident of its exact start (starts half a
		// degree away lead it elsewhere) may the extrapolated loop end elsewhere, and then no
		// further from the truth than the plain loop from those starts.
		double worstNearby = 0.0;
		bool accident = false;
		for (const Eigen::Matrix4d& nearby : answersFromNearbyStarts(pair))
		{
			accident = accident || distance(pair, nearby, *answer) > tolerance;
			worstNearby = std::max(worstNearby, distance(pair, nearby, pair.truth));
		}
		EXPECT_TRUE(accident) << "the extrapolated loop ends " << distance(pair, extrapolated.transform, *answer)
							  << " mm from the plain loop's answer, " << error << " mm from the truth";
		EXPECT_LE(error, worstNearby + tolerance);
	}
}

TEST(ExtrapolatedLoop, StepsThatEndInACycleOffThePlainPathGoBackToThePlainLoop)
{
	// Femurs with a third cut away, 1,000 points: the extrapolated steps once ended where two
	// matchings take turns, which the plain loop's path never meets, and ran all 500 steps there.
	// The run then goes back to the plain loop from the start: its answer is the plain loop's to
	// the last digit, on any number of threads.
	for (const auto& [draw, degrees] : {std::pair<std::uint32_t, double>{1, 20.0}, {13, 10.0}, {27, 45.0}})
	{
		SCOPED_TRACE(testing::Message() << "draw " << draw << ", " << degrees << "°");
		const SurfacePair pair = makeSurfacePair(Surface::Femur, PairKind::PartialOverlap, 1000, degrees, draw);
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
