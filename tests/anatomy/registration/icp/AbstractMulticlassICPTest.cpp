#include "ICPTestData.h"
#include "anatomy/registration/icp/AbstractMulticlassICP.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

using namespace Kestrion;
using namespace Kestrion::ICPTest;
using namespace Kestrion::ASCRegistrationMethods;
using namespace Kestrion::ASCRegistrationMethods::ICPUtils;

namespace
{
std::vector<PointsWithMetadata> sets(const std::vector<Points>& points)
{
	std::vector<PointsWithMetadata> out;
	for (size_t i = 0; i < points.size(); ++i)
		out.emplace_back(AnatomyPlugin::ContentType::PointClouds, "s" + std::to_string(i), "k", points[i]);
	return out;
}

struct Pair
{
	Eigen::Vector3d source;
	Eigen::Vector3d target;
	double weight;
};

template <class Fit>
std::vector<Pair> pairsOf(const AbstractMulticlassICP<Fit>& icp, int set)
{
	std::vector<Pair> out;
	const auto& pairs = icp.lastPairs();
	for (size_t j = 0; j < pairs.first()[static_cast<size_t>(set)].points.size(); ++j)
	{
		const auto [s, w, m, f] = pairs.getBothPoints(set, static_cast<int>(j));
		out.push_back({m, f, w});
	}
	return out;
}

void expectPairs(const std::vector<Pair>& actual, const std::vector<Pair>& expected)
{
	ASSERT_EQ(actual.size(), expected.size());
	for (size_t k = 0; k < actual.size(); ++k)
	{
		EXPECT_EQ(actual[k].source, expected[k].source) << "pair " << k;
		EXPECT_EQ(actual[k].target, expected[k].target) << "pair " << k;
		EXPECT_DOUBLE_EQ(actual[k].weight, expected[k].weight) << "pair " << k;
	}
}
}

TEST(AbstractMulticlassICP, StepPairsByDirectionWithCrowdingWeights)
{
	const Points fixedPoints{{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
	const Points movingPoints{{1, 0, 0}, {2, 0, 0}, {11, 0, 0}, {19, 0, 0}, {30, 0, 0}};
	const auto fixed = sets({fixedPoints});
	auto moving = sets({movingPoints});
	AffineLinearFit<Translation> fit(1);
	AbstractMulticlassICP<AffineLinearFit<Translation>> icp(fit, fixed, moving);
	const double two = std::pow(2.0, -1.5);
	const std::vector<Pair> ontoFixed{{movingPoints[0], fixedPoints[0], two},
									  {movingPoints[1], fixedPoints[0], two},
									  {movingPoints[2], fixedPoints[1], 1.0},
									  {movingPoints[3], fixedPoints[2], two},
									  {movingPoints[4], fixedPoints[2], two}};
	const std::vector<Pair> ontoMoving{
		{movingPoints[0], fixedPoints[0], 1.0}, {movingPoints[2], fixedPoints[1], 1.0}, {movingPoints[3], fixedPoints[2], 1.0}};

	icp.correspondenceDirection = ICP::ProjectOntoFixed;
	icp.step(Eigen::Matrix4d::Identity());
	expectPairs(pairsOf(icp, 0), ontoFixed);
	icp.correspondenceDirection = ICP::ProjectOntoMoving;
	icp.step(Eigen::Matrix4d::Identity());
	expectPairs(pairsOf(icp, 0), ontoMoving);
	icp.correspondenceDirection = ICP::Symmetric;
	icp.step(Eigen::Matrix4d::Identity());
	std::vector<Pair> both = ontoFixed;
	both.insert(both.end(), ontoMoving.begin(), ontoMoving.end());
	expectPairs(pairsOf(icp, 0), both);
}

TEST(AbstractMulticlassICP, SymmetricHitsAreCountedPerDirection)
{
	const Points movingPoints{{0, 0, 0}, {1, 0, 0}, {10, 0, 0}};
	const Points fixedPoints{{0.4, 0.1, 0}, {10, 3, 0}, {10, -3.1, 0}, {13, 0, 0}};
	const auto fixed = sets({fixedPoints});
	auto moving = sets({movingPoints});
	AffineLinearFit<Rigid> fit(1);
	AbstractMulticlassICP<AffineLinearFit<Rigid>> icp(fit, fixed, moving);
	icp.correspondenceDirection = ICP::Symmetric;
	icp.step(Eigen::Matrix4d::Identity());
	const double two = std::pow(2.0, -1.5);
	const double three = std::pow(3.0, -1.5);
	// (10, 0, 0) is as near to (10, 3, 0) as to (13, 0, 0): the lower index wins.
	expectPairs(pairsOf(icp, 0), {{movingPoints[0], fixedPoints[0], two},
								  {movingPoints[1], fixedPoints[0], two},
								  {movingPoints[2], fixedPoints[1], 1.0},
								  {movingPoints[0], fixedPoints[0], 1.0},
								  {movingPoints[2], fixedPoints[1], three},
								  {movingPoints[2], fixedPoints[2], three},
								  {movingPoints[2], fixedPoints[3], three}});
}

TEST(AbstractMulticlassICP, QueriesAreMappedButPairsKeepStoredPoints)
{
	const auto fixed = sets({{{0, 0, 0}, {10, 0, 0}}, {{0, 0, 0}, {5, 0, 0}, {9, 0, 0}}});
	auto moving = sets({{{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {8, 0, 0}}});

	// Global: every set is queried under T; the pair list runs over sets, then pairs.
	AffineLinearFit<Translation> fit(2);
	AbstractMulticlassICP<AffineLinearFit<Translation>> icp(fit, fixed, moving);
	icp.step(affine(Eigen::Matrix3d::Identity(), {10, 0, 0}));
	expectPairs(pairsOf(icp, 0), {{{0, 0, 0}, {10, 0, 0}, std::pow(2.0, -1.5)}, {{1, 0, 0}, {10, 0, 0}, std::pow(2.0, -1.5)}});
	std::vector<std::pair<int, int>> list;
	for (const PairIndex& p : icp.lastPairList())
		list.emplace_back(p.setIndex, p.pairIndex);
	EXPECT_EQ(list, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}}));

	// Per object: set i sees only T[i] (and its inverse).
	PerObjectAffineLinearFit<Translation> perObject(2);
	AbstractMulticlassICP<PerObjectAffineLinearFit<Translation>> icp2(perObject, fixed, moving);
	icp2.correspondenceDirection = ICP::Symmetric;
	const Eigen::Matrix4d far = affine(Eigen::Matrix3d::Identity(), {1000, 0, 0});
	icp2.step({Eigen::Matrix4d::Identity(), far});
	const auto setZero = pairsOf(icp2, 0);
	icp2.step({Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity()});
	expectPairs(pairsOf(icp2, 0), setZero);
	icp2.step({far, Eigen::Matrix4d::Identity()});
	const auto shifted = pairsOf(icp2, 0);
	EXPECT_EQ(shifted[0].target, Eigen::Vector3d(10, 0, 0));
	// The fixed point 0 is queried as −1000 under the inverse: its nearest moving point is 0.
	EXPECT_EQ(shifted[2].source, Eigen::Vector3d(0, 0, 0));
	EXPECT_EQ(shifted[2].target, Eigen::Vector3d(0, 0, 0));
}

TEST(AbstractMulticlassICP, AStepAfterARunMatchesThePointsWhereTheRunLeftThem)
{
	// Every moving point starts nearest the last fixed point; the run's one step moves them over
	// the others, whose nearest points then differ.
	Points line;
	for (int i = 0; i < 10; ++i)
		line.emplace_back(i, 0, 0);
	const auto fixed = sets({line});
	auto moving = sets({mapped(affine(Eigen::Matrix3d::Identity(), {20.3, 0, 0}), line)});
	AffineLinearFit<Translation> fit(1);
	AbstractMulticlassICP<AffineLinearFit<Translation>> icp(fit, fixed, moving);
	icp.maxIterations = 1.0;
	icp.run();
	ASSERT_LT(moving[0].points.front().x(), 8.5);
	icp.step(Eigen::Matrix4d::Identity());
	const auto pairs = pairsOf(icp, 0);
	ASSERT_EQ(pairs.size(), line.size());
	for (size_t k = 0; k < pairs.size(); ++k)
	{
		EXPECT_EQ(pairs[k].source, moving[0].points[k]) << "pair " << k;
		const Eigen::Vector3d nearest(std::clamp(std::round(moving[0].points[k].x()), 0.0, 9.0), 0, 0);
		EXPECT_EQ(pairs[k].target, nearest) << "pair " << k;
	}
}

TEST(AbstractMulticlassICP, ConvergesOnTwoSmallChangesAndAppliesTheEarlierResult)
{
	// Moving points a small shift from their fixed twins: the first step finds the shift, the
	// second and third find it again.
	const Points shape = bumpyEllipsoid(200, {0, 0, 0}, {20, 15, 10});
	const Eigen::Vector3d shift(0.3, -0.3, 0.2);
	const auto fixed = sets({mapped(affine(Eigen::Matrix3d::Identity(), shift), shape)});
	auto moving = sets({shape});
	AffineLinearFit<Translation> fit(1);
	AbstractMulticlassICP<AffineLinearFit<Translation>> icp(fit, fixed, moving);
	icp.correspondenceDirection = ICP::Symmetric;
	Log::ScopedCapture capture(2);
	icp.run();
	EXPECT_TRUE(icp.converged());
	EXPECT_EQ(icp.iterations(), 3);
	const auto texts = capture.texts(Log::Info);
	ASSERT_EQ(texts.size(), 1u);
	EXPECT_EQ(capture.records().back().category, "") << "the ICP logs without a category";
	const std::string prefix = "ICP converged after 3 iterations.";
	ASSERT_EQ(texts[0].substr(0, prefix.size()), prefix);
	EXPECT_LT(std::stod(texts[0].substr(prefix.size())), 1e-9);
	EXPECT_LT(rms(moving[0].points, fixed[0].points), 1e-12);
}

TEST(AbstractMulticlassICP, IterationLimit)
{
	const Points shape = bumpyEllipsoid(200, {0, 0, 0}, {20, 15, 10});
	const auto fixed = sets({mapped(affine(rotation(4, {0, 0, 1}), {0.5, 0, 0}), shape)});
	for (double limit : {0.0, -3.0, 1.0})
	{
		auto moving = sets({shape});
		AffineLinearFit<Rigid> fit(1);
		AbstractMulticlassICP<AffineLinearFit<Rigid>> icp(fit, fixed, moving);
		icp.maxIterations = limit;
		icp.run();
		if (limit < 1.0)
		{
			EXPECT_EQ(icp.iterations(), 0);
			EXPECT_EQ(moving[0].points, shape);
			continue;
		}
		// One step is allowed and its transform applied, not composed with anything.
		AffineLinearFit<Rigid> reference(1);
		auto fresh = sets({shape});
		AbstractMulticlassICP<AffineLinearFit<Rigid>> once(reference, fixed, fresh);
		const Eigen::Matrix4d first = once.step(Eigen::Matrix4d::Identity());
		EXPECT_EQ(icp.iterations(), 1);
		EXPECT_FALSE(icp.converged());
		EXPECT_TRUE(icp.transform().isApprox(first, 1e-12));
		EXPECT_LT(rms(moving[0].points, mapped(first, shape)), 1e-12);
	}
}

namespace
{
// A mild transform of each model's kind, different per object. A volume-preserving model can
// only stretch along the principal axes of the moving points (`axes`, as columns).
Eigen::Matrix4d truthOf(DeformationModel model, int object, const Eigen::Matrix3d& axes)
{
	const double k = 1.0 + 0.3 * object;
	const Eigen::Vector3d t = k * Eigen::Vector3d(1.5, -1.0, 0.8);
	switch (model)
	{
	case Translation:
		return affine(Eigen::Matrix3d::Identity(), t);
	case Rigid:
		return affine(rotation(6 * k, {1, 2, 3}), t);
	case RigidScaling:
		return affine((1.0 + 0.05 * k) * rotation(5 * k, {0, 1, 1}), t);
	case VolumePreserving:
		return affine(rotation(4 * k, {1, 0, 1}) * axes * Eigen::Vector3d(1.08, 1.0 / 1.08, 1.0).asDiagonal() * axes.transpose(), t);
	case FullAffine:
	default:
		return affine((Eigen::Matrix3d() << 1.05, 0.04 * k, 0, -0.03, 0.95, 0.05, 0.02, 0, 1.1).finished() * rotation(3 * k, {0, 0, 1}), t);
	}
}

Eigen::Matrix3d principalAxes(const std::vector<Points>& sets)
{
	Eigen::Vector3d mean = Eigen::Vector3d::Zero();
	double count = 0.0;
	for (const auto& set : sets)
		for (const auto& p : set)
		{
			mean += p;
			count += 1.0;
		}
	mean /= count;
	Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
	for (const auto& set : sets)
		for (const auto& p : set)
			covariance += (p - mean) * (p - mean).transpose();
	return Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(covariance).eigenvectors();
}

// Three shapes stacked like vertebrae. Both sides carry their own noise and the fixed side 10%
// outliers; the fixed side lies where the known transform puts the moving shape. Both are drawn
// from the same surface points: point-to-point matching of two independent samplings leaves a
// bias of the order of the sample spacing, which would hide the fits' own accuracy.
template <int N, template <int> class Fit>
void expectRecovery(ICP::CorrespondenceDirection direction)
{
	constexpr bool perObject = std::is_same_v<Fit<N>, PerObjectAffineLinearFit<N>>;
	SCOPED_TRACE(testing::Message() << "model " << N << ", direction " << direction << (perObject ? ", per object" : ", global"));
	std::mt19937 rng(static_cast<unsigned>(31 * N + direction));
	std::vector<Points> shapes;
	for (int i = 0; i < 3; ++i)
	{
		const Eigen::Vector3d centre(0, 0, 45.0 * i);
		const Eigen::Vector3d halfAxes = Eigen::Vector3d(22, 16, 12) * (1.0 + 0.1 * i);
		shapes.push_back(bumpyEllipsoid(300, centre, halfAxes, i));
	}
	std::vector<Eigen::Matrix4d> truths;
	std::vector<Points> fixedPoints;
	std::vector<Points> movingPoints;
	for (size_t i = 0; i < 3; ++i)
	{
		// Per object, each moves about its own centre; globally, all about the middle one.
		const Eigen::Matrix3d axes = principalAxes(perObject ? std::vector<Points>{shapes[i]} : shapes);
		const Eigen::Vector3d pivot(0, 0, 45.0 * (perObject ? static_cast<double>(i) : 1.0));
		const Eigen::Matrix4d about = affine(Eigen::Matrix3d::Identity(), pivot);
		truths.push_back(about * truthOf(static_cast<DeformationModel>(N), perObject ? static_cast<int>(i) : 0, axes) * about.inverse());
		fixedPoints.push_back(withOutliers(noisy(mapped(truths.back(), shapes[i]), 0.1, rng), 10.0, rng));
		movingPoints.push_back(noisy(shapes[i], 0.1, rng));
	}
	const auto fixed = sets(fixedPoints);
	auto moving = sets(movingPoints);
	Fit<N> fit(3);
	if constexpr (perObject)
		fit.outsideInfluence = 0.0;
	AbstractMulticlassICP<Fit<N>> icp(fit, fixed, moving);
	icp.correspondenceDirection = direction;
	icp.maxIterations = 500.0;
	icp.run();
	for (size_t i = 0; i < 3; ++i)
	{
		Eigen::Matrix4d found;
		if constexpr (perObject)
			found = icp.transform().at(i);
		else
			found = icp.transform();
		EXPECT_LT(rms(mapped(found, shapes[i]), mapped(truths[i], shapes[i])), 0.25) << "object " << i;
	}
}

template <template <int> class Fit>
void expectRecoveryForAllModels()
{
	for (auto direction : {ICP::ProjectOntoFixed, ICP::ProjectOntoMoving, ICP::Symmetric})
	{
		expectRecovery<Translation, Fit>(direction);
		expectRecovery<Rigid, Fit>(direction);
		expectRecovery<RigidScaling, Fit>(direction);
		expectRecovery<VolumePreserving, Fit>(direction);
		expectRecovery<FullAffine, Fit>(direction);
	}
}
}

TEST(AbstractMulticlassICP, GlobalFitsRecoverKnownTransformsDespiteNoiseAndOutliers)
{
	expectRecoveryForAllModels<AffineLinearFit>();
}

TEST(AbstractMulticlassICP, PerObjectFitsRecoverKnownTransformsDespiteNoiseAndOutliers)
{
	expectRecoveryForAllModels<PerObjectAffineLinearFit>();
}

namespace
{
struct StartCase
{
	double degrees;
	double millimetres;
};

// A skull-sized bumpy surface, densely sampled on the fixed side and sparsely on the moving side
// (no moving point has a twin), the moving copy moved away from the fixed one about its centre.
struct FarStart
{
	explicit FarStart(const StartCase& start)
		: truth(affine(rotation(start.degrees, {1, 2, 3}), start.millimetres * Eigen::Vector3d(2.0, -1.5, 1.0).normalized()))
		, fixed(sets({bumpyEllipsoid(12000, {0, 0, 0}, {60, 45, 35})}))
		, original(mapped(truth.inverse(), bumpyEllipsoid(2711, {0, 0, 0}, {60, 45, 35})))
	{
	}

	/// The transform a run finds, and its steps; `observer` as the loop's.
	std::pair<Eigen::Matrix4d, int> run(bool accelerated, bool ownStop, std::function<bool(int, const Eigen::Matrix4d&)> observer = {})
	{
		auto moving = sets({original});
		AffineLinearFit<Rigid> fit(1);
		AbstractMulticlassICP<AffineLinearFit<Rigid>> icp(fit, fixed, moving);
		icp.maxIterations = 800.0;
		icp.setAccelerated(accelerated);
		icp.setStopWhenConverged(ownStop);
		icp.setStepObserver(std::move(observer));
		icp.run();
		return {icp.transform(), icp.iterations()};
	}

	/// RMS distance of the moving points between where two transforms put them.
	double distance(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) const { return rms(mapped(a, original), mapped(b, original)); }

	Eigen::Matrix4d truth;
	std::vector<PointsWithMetadata> fixed;
	Points original;
};
}

TEST(AbstractMulticlassICP, ExtrapolatedLoopReachesThePlainLoopsAnswerInFewerSteps)
{
	// From far starts the robust weights make the plain loop crawl. The extrapolated loop must
	// stop at the plain loop's fixed point (the 45° start included) and get there in fewer steps
	// than the plain loop needs to come as close to it (here 35 to 61 against 54 to 160).
	for (const StartCase start : {StartCase{10, 5}, StartCase{30, 15}, StartCase{45, 20}})
	{
		SCOPED_TRACE(testing::Message() << start.degrees << " degrees and " << start.millimetres << " mm");
		FarStart pair(start);
		const Eigen::Matrix4d answer = pair.run(false, false).first;
		ASSERT_LT(pair.distance(answer, pair.truth), 0.3);
		const auto [found, steps] = pair.run(true, true);
		// Its own stop ends it within a fraction of the moving points' spacing (about 2 mm) of the
		// answer: the two samples are independent, and their matches have fixed points that close.
		const double reached = pair.distance(found, answer);
		EXPECT_LT(reached, 0.3);
		int plainSteps = 0;
		pair.run(false, false, [&](int step, const Eigen::Matrix4d& T) {
			plainSteps = step;
			return pair.distance(T, answer) > reached;
		});
		EXPECT_LT(steps, plainSteps);
	}
}
