/*
 * Checks the global and per-object affine fits on synthetic point pairs whose transform or
 * reference result is known. Each test builds paired sets from a seeded generator, passes them to
 * fit() as a view plus a pair list, and compares the returned matrices with the truth, with
 * another fit or with the start. The global fit serves as the reference for the per-object one, so
 * an error shared by both would pass that comparison; the outlier test checks the global rigid fit
 * against a known transform instead. Seeds are fixed per test, so the order of random draws is
 * part of the input.
 */
#include "ICPFitTestSupport.h"
#include "anatomy/registration/icp/AffineLinearFit.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::ICPTest;

namespace
{
// Three objects, each moved its own way, with noise, so that no model fits them exactly.
PairSets threeObjects(std::mt19937& rng)
{
	std::vector<Points> from;
	std::vector<Points> to;
	const std::vector<Eigen::Matrix4d> moves{affine(rotation(8, {0, 0, 1}), {2, 0, 0}), affine(1.1 * rotation(-5, {1, 0, 0}), {0, 3, -1}),
											 affine(Eigen::Vector3d(1.2, 0.9, 1.0).asDiagonal(), {0, 0, 4})};
	for (int i = 0; i < 3; ++i)
	{
		// The sets ask for 60, 70 and 80 points around x = 0, 40 and 80. Unequal sizes and places
		// help a mixed-up set index show in the result.
		from.push_back(bumpyEllipsoid(60 + 10 * i, Eigen::Vector3d(40.0 * i, 0, 0), {12, 9, 7}, i));
		// The generator is taken by reference and advances through the loop, so reordering the
		// objects changes the noise each one gets.
		to.push_back(noisy(mapped(moves[static_cast<size_t>(i)], from.back()), 0.5, rng));
	}
	return PairSets(from, to);
}

template <int N>
void expectPerObjectMatchesItsDefinition(const PairSets& pairs, double influence, bool robust)
{
	SCOPED_TRACE(testing::Message() << "model " << N << ", influence " << influence << ", robust " << robust);
	const int count = static_cast<int>(pairs.sources.size());
	PerObjectAffineLinearFit<N> perObject(count);
	perObject.outsideInfluence = influence;
	perObject.robust = robust;
	// Unequal weights make a fit that ignores them, or applies them to the wrong set, differ from
	// the reference.
	perObject.weights = std::vector<double>{1.0, 2.0, 0.5};
	// Each object has its own start, and the reference below must use the same one: the robust fit
	// measures its residuals under it.
	const std::vector<Eigen::Matrix4d> start{affine(rotation(3, {0, 1, 0}), {1, 0, 0}), Eigen::Matrix4d::Identity(),
											 affine(Eigen::Matrix3d::Identity(), {0, 0, 2})};
	std::vector<Eigen::Matrix4d> out;
	ASSERT_TRUE(perObject.fit(pairs.view(), start, pairs.list, out));
	ASSERT_EQ(out.size(), 3u);
	// Object i is the global fit with the other sets' weights scaled by the influence.
	for (int i = 0; i < count; ++i)
	{
		AffineLinearFit<N> single(count);
		single.robust = robust;
		single.weights = {1.0, 2.0, 0.5};
		// For object 1 at influence 0.3 the weights 1, 2, 0.5 become 0.3, 2, 0.15: its own set
		// keeps its full weight. At influence 1 all objects share the same weights and differ only
		// in their start.
		for (int j = 0; j < count; ++j)
			single.weights[static_cast<size_t>(j)] *= j == i ? 1.0 : influence;
		Eigen::Matrix4d expected;
		ASSERT_TRUE(single.fit(pairs.view(), start[static_cast<size_t>(i)], pairs.list, expected));
		EXPECT_TRUE(out[static_cast<size_t>(i)].isApprox(expected, 1e-9)) << "object " << i << "\n" << out[static_cast<size_t>(i)] << "\n" << expected;
	}
	// Exact equality: after a fit the working transform holds the last object's result, not the
	// first's or a mean.
	EXPECT_EQ(perObject.workingTransform, out.back());
}
}

TEST(AffineLinearFit, RobustFitIgnoresOutliersThatBiasThePlainFit)
{
	std::mt19937 rng(17);
	const Points sources = bumpyEllipsoid(300, {5, 5, 5}, {15, 10, 8});
	const Eigen::Matrix4d truth = affine(rotation(12, {1, 2, 0}), {3, -2, 1});
	const PairSets pairs(sources, withOutliers(noisy(mapped(truth, sources), 0.05, rng), 20.0, rng));

	AffineLinearFit<Rigid> fit(1);
	fit.robust = false;
	Eigen::Matrix4d plain;
	ASSERT_TRUE(fit.fit(pairs.view(), Eigen::Matrix4d::Identity(), pairs.list, plain));
	fit.robust = true;
	// The same matrix is passed as start and as output, so the fit must not overwrite its output
	// while it still needs the start.
	Eigen::Matrix4d robust = Eigen::Matrix4d::Identity();
	ASSERT_TRUE(fit.fit(pairs.view(), robust, pairs.list, robust));
	// The norm runs over all matrix entries, so it mixes rotation terms with the shift. The plain
	// fit must be off by more than 0.1, which proves that the outliers really pull on it;
	// otherwise the robust bound would show nothing.
	EXPECT_GT((plain - truth).norm(), 0.1);
	EXPECT_LT((robust - truth).norm(), 0.05);
	// Two passes: the second measures residuals under the first, so it beats a single pass.
	Eigen::Matrix4d onePass;
	FitWorkspace workspace;
	solverPass(Rigid, pairs.view(), Eigen::Matrix4d::Identity(), pairs.list, onePass, {1.0}, true, workspace);
	EXPECT_LT((robust - truth).norm(), (onePass - truth).norm());
}

template <int N>
void expectMeasuredResidualsChangeNothing(const PairSets& pairs, const Eigen::Matrix4d& start)
{
	SCOPED_TRACE(testing::Message() << "model " << N);
	AffineLinearFit<N> fit(1);
	Eigen::Matrix4d own;
	ASSERT_TRUE(fit.fit(pairs.view(), start, pairs.list, own));
	// The residuals under the start and their scale, as the loop measures them for its check.
	std::vector<double> residuals;
	for (const PairIndex& pair : pairs.list)
	{
		// Only set 0 is read, which suffices because the fit and the scale are both set up for a
		// single set.
		const Eigen::Vector3d& m = pairs.sources[0].points[static_cast<size_t>(pair.pairIndex)];
		const Eigen::Vector3d& f = pairs.targets[0].points[static_cast<size_t>(pair.pairIndex)];
		// Residuals are appended in the order of the pair list and must stay in step with it, as
		// they carry no index of their own.
		residuals.push_back((Eigen::Vector3d(start.topLeftCorner<3, 3>() * m + start.topRightCorner<3, 1>()) - f).norm());
	}
	FitWorkspace workspace;
	const MeasuredResiduals measured{&residuals, robustScale(pairs.list, residuals, 1, workspace)};
	Eigen::Matrix4d taken;
	ASSERT_TRUE(fit.fit(pairs.view(), start, pairs.list, taken, &measured));
	// Compared exactly, not within a tolerance: handing in the residuals may save work but must
	// not change a single digit.
	EXPECT_EQ(taken, own);
	// A list that does not fit the pairs is measured anew.
	const std::vector<double> short_(residuals.begin(), residuals.end() - 1);
	// One residual too few, with a scale of 0 beside it. Getting the same fit again shows that
	// neither value was used.
	const MeasuredResiduals unfit{&short_, 0.0};
	ASSERT_TRUE(fit.fit(pairs.view(), start, pairs.list, taken, &unfit));
	EXPECT_EQ(taken, own);
}

TEST(AffineLinearFit, ResidualsTheCallerMeasuredGiveTheSameFit)
{
	std::mt19937 rng(29);
	const Points sources = bumpyEllipsoid(300, {5, 5, 5}, {15, 10, 8});
	const Eigen::Matrix4d truth = affine(rotation(12, {1, 2, 0}), {3, -2, 1});
	const PairSets pairs(sources, withOutliers(noisy(mapped(truth, sources), 0.05, rng), 20.0, rng));
	const Eigen::Matrix4d start = affine(rotation(5, {0, 1, 1}), {1, 0, -1});
	expectMeasuredResidualsChangeNothing<Translation>(pairs, start);
	expectMeasuredResidualsChangeNothing<Rigid>(pairs, start);
	expectMeasuredResidualsChangeNothing<RigidScaling>(pairs, start);
	expectMeasuredResidualsChangeNothing<FullAffine>(pairs, start);
}

TEST(AffineLinearFit, PerObjectFitIsTheGlobalFitWithOtherSetsScaled)
{
	std::mt19937 rng(2);
	const PairSets pairs = threeObjects(rng);
	for (double influence : {0.0, 0.3, 1.0})
		for (bool robust : {false, true})
		{
			expectPerObjectMatchesItsDefinition<Translation>(pairs, influence, robust);
			expectPerObjectMatchesItsDefinition<Rigid>(pairs, influence, robust);
			expectPerObjectMatchesItsDefinition<RigidScaling>(pairs, influence, robust);
			expectPerObjectMatchesItsDefinition<VolumePreserving>(pairs, influence, robust);
			expectPerObjectMatchesItsDefinition<FullAffine>(pairs, influence, robust);
		}
}

TEST(AffineLinearFit, IndependentObjectsAndTheSharedRobustScale)
{
	std::mt19937 rng(8);
	PairSets pairs = threeObjects(rng);
	// The lambda holds the pairs by reference, so calls made after the targets are changed see the
	// new points. Each call starts from an empty list, which also receives the result.
	auto objectZero = [&](bool robust) {
		PerObjectAffineLinearFit<Rigid> fit(3);
		fit.outsideInfluence = 0.0;
		fit.robust = robust;
		std::vector<Eigen::Matrix4d> out;
		EXPECT_TRUE(fit.fit(pairs.view(), out, pairs.list, out));
		return out.at(0);
	};
	const Eigen::Matrix4d plainBefore = objectZero(false);
	const Eigen::Matrix4d robustBefore = objectZero(true);
	// Tripling the coordinates of targets 1 and 2 gives those sets large residuals, while object
	// 0's own pairs stay as they were.
	for (auto& p : pairs.targets[1].points)
		p *= 3.0;
	for (auto& p : pairs.targets[2].points)
		p *= 3.0;
	// With an influence of 0 and no robust weighting, object 0 depends on its own pairs alone, so
	// its transform must hold.
	EXPECT_TRUE(objectZero(false).isApprox(plainBefore, 1e-12));
	// Other sets' residuals still set the robust scale.
	EXPECT_FALSE(objectZero(true).isApprox(robustBefore, 1e-6));
}

TEST(AffineLinearFit, PerObjectOutputListIsSizedToTheSets)
{
	std::mt19937 rng(4);
	const PairSets pairs = threeObjects(rng);
	PerObjectAffineLinearFit<Translation> fit(3);
	std::vector<Eigen::Matrix4d> out;
	ASSERT_TRUE(fit.fit(pairs.view(), out, pairs.list, out));
	ASSERT_EQ(out.size(), 3u);
	const auto first = out;
	// Too long a list, filled with zeros: it must shrink to three, and an entry left unwritten
	// would fail the comparison. That comparison also holds an empty start to the same result as
	// three identities.
	std::vector<Eigen::Matrix4d> five(5, Eigen::Matrix4d::Zero());
	ASSERT_TRUE(fit.fit(pairs.view(), std::vector<Eigen::Matrix4d>(3, Eigen::Matrix4d::Identity()), pairs.list, five));
	ASSERT_EQ(five.size(), 3u);
	for (size_t i = 0; i < 3; ++i)
		EXPECT_TRUE(five[i].isApprox(first[i], 1e-12));
}

TEST(AffineLinearFit, TooFewSetWeightsAreRefused)
{
	std::mt19937 rng(4);
	const PairSets pairs = threeObjects(rng);
	Log::ScopedCapture capture(3);
	// Built for two sets but given three, so it has one weight too few.
	AffineLinearFit<Rigid> global(2);
	const Eigen::Matrix4d start = affine(Eigen::Matrix3d::Identity(), {1, 2, 3});
	Eigen::Matrix4d out = Eigen::Matrix4d::Zero();
	EXPECT_FALSE(global.fit(pairs.view(), start, pairs.list, out));
	// The output began as zeros, so equality shows that a refused fit hands back the start rather
	// than leaving the output untouched.
	EXPECT_EQ(out, start);

	PerObjectAffineLinearFit<Rigid> perObject(3);
	// Replaces the weights of a fit built for three sets, so the check has to look at the list as
	// it is when fit() runs, not at the count given on construction.
	perObject.weights = std::vector<double>{1.0};
	std::vector<Eigen::Matrix4d> list;
	EXPECT_FALSE(perObject.fit(pairs.view(), list, pairs.list, list));
	EXPECT_TRUE(list.empty());
	// The messages are compared in full and in call order, so rewording either one or swapping the
	// two fits breaks this test.
	EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Failed to fit the ICP transform: 2 set weights for 3 point sets",
														 "Failed to fit the ICP transform: 1 set weights for 3 point sets"}));
}
