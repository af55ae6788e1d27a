#include "ICPFitTestSupport.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <random>

#include <Eigen/LU>

using namespace Kestrion;
using namespace Kestrion::ICPTest;

namespace
{
const Points tetrahedron{{0, 0, 0}, {4, 0, 0}, {0, 3, 0}, {0, 0, 2}, {1, 1, 1}, {3, -1, 2}};

void expectMatrix(const Eigen::Matrix4d& actual, const Eigen::Matrix4d& expected, double tolerance = 1e-9)
{
	EXPECT_TRUE(actual.isApprox(expected, tolerance) || (actual - expected).norm() < tolerance) << "actual\n" << actual << "\nexpected\n"
																								   << expected;
}

Eigen::Matrix4d scaledAboutCentroid(const Points& points, double scale)
{
	Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
	for (const auto& p : points)
		centroid += p / static_cast<double>(points.size());
	return affine(scale * Eigen::Matrix3d::Identity(), (1.0 - scale) * centroid);
}
}

TEST(ICPTransformSolvers, EveryModelRecoversAnExactTransformOfItsKind)
{
	const Eigen::Matrix3d r = rotation(90, Eigen::Vector3d::UnitZ());
	const Eigen::Matrix3d skew = (Eigen::Matrix3d() << 1.2, 0.3, -0.1, 0.05, 0.8, 0.2, 0.1, -0.2, 1.1).finished();
	// The volume-preserving model stretches along the principal axes of the moving points: turn
	// an axis-aligned cross so that those axes are general, and stretch along them.
	const Eigen::Matrix3d q = rotation(-35, {0, 1, 1});
	const Points cross = mapped(affine(q, {1, 2, 3}), Points{{3, 0, 0}, {-3, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 1}, {0, 0, -1}});
	const Eigen::Matrix3d volume = rotation(20, {1, 2, 3}) * q * Eigen::Vector3d(2.0, 1.0, 0.5).asDiagonal() * q.transpose();
	struct Case
	{
		DeformationModel model;
		Eigen::Matrix4d truth;
		Points sources;
	};
	const std::vector<Case> cases{
		{Translation, affine(Eigen::Matrix3d::Identity(), {1, 2, 3}), tetrahedron},
		{Rigid, affine(r, {5, 0, 0}), tetrahedron},
		{RigidScaling, affine(1.7 * rotation(33, {1, -1, 2}), {-2, 7, 1}), tetrahedron},
		{VolumePreserving, affine(volume, {0.5, -3, 9}), cross},
		{FullAffine, affine(skew, {3, 1, -4}), tetrahedron},
	};
	for (const Case& c : cases)
		for (bool robust : {false, true})
		{
			// On exact pairs the robust factors follow rounding noise; only this model's axes
			// depend on the weights.
			if (robust && c.model == VolumePreserving)
				continue;
			SCOPED_TRACE(testing::Message() << "model " << c.model << ", robust " << robust);
			expectMatrix(PairSets(c.sources, mapped(c.truth, c.sources)).solve(c.model, robust), c.truth);
		}
}

TEST(ICPTransformSolvers, ListedModelCases)
{
	// Translation of two pairs.
	expectMatrix(PairSets(Points{{0, 0, 0}, {1, 0, 0}}, Points{{1, 2, 3}, {2, 2, 3}}).solve(Translation),
				 affine(Eigen::Matrix3d::Identity(), {1, 2, 3}));

	// A mirror image still gives a proper rotation.
	Points mirrored = tetrahedron;
	for (auto& p : mirrored)
		p.x() = -p.x();
	const Eigen::Matrix4d rigid = PairSets(tetrahedron, mirrored).solve(Rigid);
	const Eigen::Matrix3d turn = rigid.topLeftCorner<3, 3>();
	EXPECT_NEAR(turn.determinant(), 1.0, 1e-12);
	EXPECT_TRUE((turn * turn.transpose()).isIdentity(1e-12));

	// RigidScaling: a scaling about the centroid, and targets that all coincide (scale 0).
	expectMatrix(PairSets(tetrahedron, mapped(scaledAboutCentroid(tetrahedron, 2.0), tetrahedron)).solve(RigidScaling),
				 scaledAboutCentroid(tetrahedron, 2.0));
	const Eigen::Matrix4d collapsed = PairSets(tetrahedron, Points(tetrahedron.size(), Eigen::Vector3d(1, 2, 3))).solve(RigidScaling);
	expectMatrix(collapsed, affine(Eigen::Matrix3d::Zero(), {1, 2, 3}));

	// VolumePreserving: axis scales (2, 1, 0.5) are kept, a uniform scale is removed, flat sources
	// fall back to RigidScaling.
	const Points axes{{3, 0, 0}, {-3, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 1}, {0, 0, -1}};
	const Eigen::Matrix4d stretch = affine(Eigen::Vector3d(2, 1, 0.5).asDiagonal(), Eigen::Vector3d::Zero());
	expectMatrix(PairSets(axes, mapped(stretch, axes)).solve(VolumePreserving), stretch);
	expectMatrix(PairSets(axes, mapped(scaledAboutCentroid(axes, 2.0), axes)).solve(VolumePreserving), Eigen::Matrix4d::Identity());
	const Points flat{{0, 0, 1}, {4, 0, 1}, {0, 3, 1}, {2, 2, 1}, {-1, 5, 1}};
	const Points flatTargets = mapped(affine(Eigen::Vector3d(2, 1, 0.5).asDiagonal(), {1, 0, 0}), flat);
	expectMatrix(PairSets(flat, flatTargets).solve(VolumePreserving), PairSets(flat, flatTargets).solve(RigidScaling));

	// FullAffine: three pairs and coplanar sources fall back to RigidScaling; four non-coplanar
	// pairs are matched exactly.
	const Eigen::Matrix4d skew = affine((Eigen::Matrix3d() << 1, 0.5, 0, 0, 2, 0, 0.3, 0, 1).finished(), {1, 1, 1});
	const Points three(tetrahedron.begin(), tetrahedron.begin() + 3);
	expectMatrix(PairSets(three, mapped(skew, three)).solve(FullAffine), PairSets(three, mapped(skew, three)).solve(RigidScaling));
	const Points four(tetrahedron.begin(), tetrahedron.begin() + 4);
	expectMatrix(PairSets(four, mapped(skew, four)).solve(FullAffine), skew);
	const Eigen::Matrix4d tilt = affine(rotation(40, {1, 1, 0}), {10, 20, 30});
	const Points tilted = mapped(tilt, flat); // coplanar, in no coordinate plane
	expectMatrix(PairSets(tilted, mapped(skew, tilted)).solve(FullAffine), PairSets(tilted, mapped(skew, tilted)).solve(RigidScaling));
}

TEST(ICPTransformSolvers, WeightsActRelativelyAndZeroRemovesAPair)
{
	std::mt19937 rng(5);
	const Points sources = noisy(tetrahedron, 0.0, rng);
	const Points targets = noisy(mapped(affine(1.3 * rotation(25, {0, 1, 1}), {1, 2, 3}), tetrahedron), 0.3, rng);
	PairSets pairs(sources, targets);
	Points extraSources = sources;
	Points extraTargets = targets;
	extraSources.emplace_back(50, 50, 50);
	extraTargets.emplace_back(-80, 0, 7);
	PairSets withExtra(extraSources, extraTargets);
	for (auto& w : withExtra.weights[0])
		w = 2.0;
	withExtra.weights[0].back() = 0.0;
	for (int model = Translation; model <= FullAffine; ++model)
	{
		SCOPED_TRACE(model);
		const auto m = static_cast<DeformationModel>(model);
		expectMatrix(withExtra.solve(m), pairs.solve(m), 1e-9);
	}
}

TEST(ICPTransformSolvers, DegenerateSumsGiveFiniteResults)
{
	// Coinciding sources: no scale can be measured (1 is kept), nothing is turned.
	const Points one(5, Eigen::Vector3d(1, 1, 1));
	for (int model = Translation; model <= FullAffine; ++model)
	{
		SCOPED_TRACE(model);
		const Eigen::Matrix4d out = PairSets(one, tetrahedron).solve(static_cast<DeformationModel>(model));
		ASSERT_TRUE(out.allFinite());
		const Eigen::Matrix3d linear = out.topLeftCorner<3, 3>();
		EXPECT_TRUE(linear.isIdentity(1e-12)) << out;
	}

	// No weight at all: the pass has nothing to fit and keeps the current transform.
	PairSets weightless(tetrahedron, tetrahedron);
	for (auto& w : weightless.weights[0])
		w = 0.0;
	const Eigen::Matrix4d current = affine(rotation(10, {0, 0, 1}), {1, 0, 0});
	for (bool robust : {false, true})
		expectMatrix(weightless.solve(Rigid, robust, current), current);
}

TEST(ICPTransformSolvers, MedianValueAndMedianOfSetMedians)
{
	std::vector<double> four{4, 1, 3, 2};
	EXPECT_DOUBLE_EQ(medianValue(four), 2.5);
	std::vector<double> five{9, 1, 5, 7, 3};
	EXPECT_DOUBLE_EQ(medianValue(five), 5.0);

	// Medians 1 and 3, whatever the pair counts: the median of the set medians is 2.
	const std::vector<PairIndex> pairs{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, 2}, {0, 2}, {1, 3}, {1, 4}};
	const std::vector<double> residuals{1, 3, 0, 3, 3, 100, 3, 0};
	FitWorkspace workspace;
	EXPECT_DOUBLE_EQ(medianOfSetMedians(pairs, residuals, 2, workspace), 2.0);
	// A set without pairs has no median.
	EXPECT_DOUBLE_EQ(medianOfSetMedians({{2, 0}, {2, 1}}, {4, 6}, 3, workspace), 5.0);
	EXPECT_DOUBLE_EQ(medianOfSetMedians({}, {}, 3, workspace), 0.0);
}

/// The median of the set medians of one set holding `residuals`, on 1 and on 4 threads.
std::vector<double> singleSetMedians(const std::vector<double>& residuals)
{
	std::vector<PairIndex> pairs(residuals.size());
	for (size_t k = 0; k < pairs.size(); ++k)
		pairs[k] = {0, static_cast<int>(k)};
	std::vector<double> medians;
	const int threads = omp_get_max_threads();
	for (int t : {1, 4})
	{
		omp_set_num_threads(t);
		FitWorkspace workspace;
		medians.push_back(medianOfSetMedians(pairs, residuals, 1, workspace));
	}
	omp_set_num_threads(threads);
	return medians;
}

TEST(ICPTransformSolvers, LargeSetsGiveTheSameMedianOnAnyNumberOfThreads)
{
	// Large enough for the values to be binned; repeated values and clusters so that the middle
	// ranks fall inside one crowded value range, and one far value that widens it. 10k: one
	// thread bins them; 100k: the threads bin them together.
	std::mt19937 rng(17);
	std::exponential_distribution<double> spread(2.0);
	for (size_t n : {size_t(10000), size_t(10001), size_t(100000), size_t(100001)})
	{
		std::vector<double> residuals(n);
		for (size_t k = 0; k < n; ++k)
			residuals[k] = k % 5 == 0 ? 0.25 : std::round(spread(rng) * 1000.0) / 1000.0;
		residuals[n / 3] = 1e6;
		std::vector<double> sorted = residuals;
		std::sort(sorted.begin(), sorted.end());
		const double expected = n % 2 ? sorted[n / 2] : (sorted[n / 2] + sorted[n / 2 - 1]) / 2.0;
		for (double median : singleSetMedians(residuals))
			EXPECT_EQ(median, expected) << n << " values";
	}
	// The two middle values in bins far apart: the lower one is the largest of the lower bins.
	for (size_t n : {size_t(10000), size_t(100000)})
	{
		std::vector<double> residuals(n, 3.0);
		std::fill(residuals.begin(), residuals.begin() + static_cast<std::ptrdiff_t>(n / 2), 1.0);
		residuals[7] = 0.5;
		for (double median : singleSetMedians(residuals))
			EXPECT_EQ(median, 2.0) << n << " values";
	}
}

TEST(ICPTransformSolvers, MediansInARowStartNearTheLastAndStayExact)
{
	// One workspace through a run of medians, as a registration's steps take them: values that
	// drift a little (found near the last median), jump far (not), hold the two middle values far
	// apart, or hold a NaN. Each must equal the median of the sorted values.
	std::mt19937 rng(23);
	std::exponential_distribution<double> spread(1.0);
	FitWorkspace workspace;
	const auto expectExactMedian = [&](const std::vector<double>& residuals) {
		std::vector<PairIndex> pairs(residuals.size());
		for (size_t k = 0; k < pairs.size(); ++k)
			pairs[k] = {0, static_cast<int>(k)};
		std::vector<double> sorted = residuals;
		std::sort(sorted.begin(), sorted.end());
		const size_t n = sorted.size();
		const double expected = n % 2 ? sorted[n / 2] : (sorted[n / 2] + sorted[n / 2 - 1]) / 2.0;
		EXPECT_EQ(medianOfSetMedians(pairs, residuals, 1, workspace), expected) << n << " values";
	};
	for (double shift : {1.0, 1.02, 0.97, 1.05, 6.0, 6.1, 0.2, 0.21})
		for (size_t n : {size_t(10000), size_t(10001)})
		{
			std::vector<double> residuals(n);
			for (double& r : residuals)
				r = shift * std::round(spread(rng) * 1000.0) / 1000.0;
			expectExactMedian(residuals);
		}
	// The upper middle value is the smallest near the last median (0.105, twice), the lower one far
	// below it.
	std::vector<double> apart(10000, 0.2);
	std::fill(apart.begin(), apart.begin() + 5000, 0.01);
	expectExactMedian(apart);
	expectExactMedian(apart);
	std::fill(apart.begin() + 5000, apart.end(), 0.106);
	expectExactMedian(apart);
	// A NaN is never taken for the median's neighbour: the values are selected in place then.
	std::vector<double> withNaN(10000, 0.2);
	withNaN[77] = std::nan("");
	EXPECT_EQ(singleSetMedians(withNaN).size(), 2u);
	std::vector<PairIndex> pairs(withNaN.size());
	for (size_t k = 0; k < pairs.size(); ++k)
		pairs[k] = {0, static_cast<int>(k)};
	medianOfSetMedians(pairs, withNaN, 1, workspace);
}

TEST(ICPTransformSolvers, ANaNAmongManyResidualsIsNotBinned)
{
	// A NaN has no bin: it must not index the histogram, on one thread or several.
	for (size_t n : {size_t(10000), size_t(100000)})
	{
		std::vector<double> residuals(n);
		for (size_t k = 0; k < n; ++k)
			residuals[k] = static_cast<double>(k % 977);
		residuals[n / 2] = std::nan("");
		EXPECT_EQ(singleSetMedians(residuals).size(), 2u);
	}
}

TEST(ICPTransformSolvers, RobustWeightsFollowTheGemanMcClureFactor)
{
	// Translation from sources at the origin: the result is the weighted mean of the targets,
	// each weighted by d² = (1 + (r/s)²)⁻². One set of residuals 0, 1, 1, 1, 2 gives median 1
	// and s = 1.4826, so the targets at r = 0.5 s, s, 2 s, 3 s (on the x axis) get 0.64, 0.25,
	// 0.04 and 0.01 relative to the pairs at r = 0.
	const double s = 1.4826;
	const Points zeros(9, Eigen::Vector3d::Zero());
	const Points targets{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0.5 * s, 0, 0}, {s, 0, 0}, {2 * s, 0, 0}, {3 * s, 0, 0}};
	// Median of the nine residuals is 1: 0, 0, 1, 1, 1 | 0.74, 1.48, 2.97, 4.45 sorted → 1.
	const PairSets pairs(zeros, targets);
	FitWorkspace workspace;
	Eigen::Matrix4d out;
	solverPass(Translation, pairs.view(), Eigen::Matrix4d::Identity(), pairs.list, out, {1.0}, true, workspace);
	const double d1 = 1.0 / std::pow(1.0 + 1.0 / (s * s), 2);
	const std::vector<double> factors{1, 1, d1, d1, d1, 0.64, 0.25, 0.04, 0.01};
	double sum = 0.0;
	double moment = 0.0;
	for (size_t k = 0; k < targets.size(); ++k)
	{
		sum += factors[k];
		moment += factors[k] * targets[k].x();
	}
	EXPECT_NEAR(out(0, 3), moment / sum, 1e-12);
	EXPECT_NEAR(out(1, 3), 0.0, 1e-15);
}

TEST(ICPTransformSolvers, ExactPairsSilenceOutliersWhenTheRobustScaleIsZero)
{
	// Most pairs already coincide under the current transform: the robust scale is 0, and the
	// factor's limit keeps those pairs and drops the rest instead of dividing by zero.
	Points sources = bumpyEllipsoid(40, {0, 0, 0}, {10, 8, 6});
	Points targets = sources;
	for (size_t i = 0; i < targets.size(); i += 8)
		targets[i] += Eigen::Vector3d(30, -20, 10);
	const PairSets pairs(sources, targets);
	expectMatrix(pairs.solve(Rigid, true), Eigen::Matrix4d::Identity(), 1e-12);
	EXPECT_FALSE(pairs.solve(Rigid, false).isIdentity(1e-3));
}
