/*
 * Registers small synthetic blob images with each other and checks where the moving images end up,
 * which status the run reports and what it logs. Most tests give one image a known placement, run
 * compute() and expect the image's matrixToWorld to come back to the identity; others call
 * evaluate(), which returns the cost at the current placement without moving anything. The
 * failing, refused and cancelled runs must leave the moving images exactly where they were, so
 * those checks compare matrices with exact equality. Voxels are edited through raw pointers, and
 * each such edit is followed by setDirtyMem() before the image is used.
 */
#include "tests/support/HostAtStep.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "host/lib/image/ExplicitIntensityMask.h"
#include "host/lib/image/TypedImage.h"
#include "host/reg/LinearImageRegistration.h"
#include "tests/support/RegistrationShapes.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>

namespace Kestrion
{
namespace
{
using namespace RegistrationShapes;

// Voxels along each side of the blob images. Other numbers here depend on it: the mask test's
// expected message spells out 28 x 28 x 28, and the bright cube at voxels 12 to 15 is centred
// because (28 - 1) / 2 = 13.5.
constexpr int size = 28;

/// The largest distance, over the image's corners, between where `found` and `expected` place them.
double cornerError(const Eigen::Matrix4d& found, const Eigen::Matrix4d& expected)
{
	// Half the distance between the outermost voxel centres, 13.5 at a spacing of 1 mm. Corners
	// show rotation errors best: 0.02 rad about z moves one by about 0.02 · 13.5 · √2 = 0.38 mm.
	const double h = (size - 1) / 2.0;
	double worst = 0.0;
	// Bits 0, 1 and 2 of c choose the signs of x, y and z, so c = 5 gives (h, -h, h).
	for (int c = 0; c < 8; ++c)
	{
		const Eigen::Vector4d p((c & 1) ? h : -h, (c & 2) ? h : -h, (c & 4) ? h : -h, 1.0);
		// Both matrices end in the row 0 0 0 1, so the fourth component cancels and the norm is a
		// plain distance in millimetres.
		worst = std::max(worst, ((found - expected) * p).norm());
	}
	return worst;
}

// Composes a placement that scales along the image's own axes, then rotates, then translates. The
// axis is normalised here, so it may have any length but zero; with an angle of 0 it has no
// influence, and the callers that want a pure translation pass {0, 0, 1}.
Eigen::Matrix4d affine(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& scale, double shear,
					   const Eigen::Vector3d& translation)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	Eigen::Matrix3d linear = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix() * scale.asDiagonal();
	// Added to the finished product of rotation and scale, so x gains shear · y whatever the
	// rotation is. A shear of 0.03 moves a corner at y = 13.5 by about 0.4 mm.
	linear(0, 1) += shear;
	m.block<3, 3>(0, 0) = linear;
	m.block<3, 1>(0, 3) = translation;
	return m;
}

TEST(LinearImageRegistration, RecoversAKnownMotionWithinHalfAVoxel)
{
	// The rigid case has scales of one and no shear, since a motion of rotation and translation
	// could not undo either of them.
	const struct
	{
		const char* what;
		bool affine;
		ParametricImageRegistration::Similarity similarity;
		Eigen::Matrix4d motion;
	} cases[] = {
		{"affine, correlation", true, ParametricImageRegistration::NormalizedCrossCorrelation,
		 affine(0.08, {1, 2, 3}, {1.05, 0.97, 1.02}, 0.03, {2.0, -1.5, 1.0})},
		{"affine, squared differences", true, ParametricImageRegistration::SumOfSquaredDifferences,
		 affine(-0.06, {0, 1, 1}, {0.96, 1.04, 1.0}, -0.02, {-1.0, 2.0, 0.5})},
		{"rigid, correlation", false, ParametricImageRegistration::NormalizedCrossCorrelation,
		 affine(0.1, {3, -1, 2}, Eigen::Vector3d::Ones(), 0.0, {1.5, 1.0, -2.0})},
		{"affine, local correlation", true, ParametricImageRegistration::LocalNormalizedCrossCorrelation,
		 affine(0.05, {1, -1, 2}, {1.03, 0.98, 1.0}, 0.02, {1.5, -1.0, 1.0})},
		{"affine, local linear combination", true, ParametricImageRegistration::LocalLinearCombination,
		 affine(-0.05, {2, 1, 0}, {0.98, 1.0, 1.03}, 0.0, {-1.0, 1.5, 0.5})},
	};
	for (const auto& test : cases)
	{
		const auto fixed = blobImage(size);
		// The same content placed by the known motion: registering must undo it.
		const auto moving = blobImage(size, test.motion);
		LinearImageRegistration registration(fixed.get(), moving.get());
		registration.setAffine(test.affine);
		registration.p_similarity = test.similarity;
		registration.compute();
		ASSERT_EQ(registration.status(), Algorithm::Success) << test.what;
		// The moving image started at test.motion with the content of the fixed one, so it is
		// aligned when its placement is the identity.
		EXPECT_LT(cornerError(moving->get(0)->matrixToWorld(), Eigen::Matrix4d::Identity()), 0.5) << test.what;
		// The motion found acts in world space, from the left of the old placement. This checks
		// that motion() reports the same correction that was applied to the image.
		EXPECT_LT(cornerError(registration.motion() * test.motion, Eigen::Matrix4d::Identity()), 0.5) << test.what;
	}
}

// Repeats one rigid registration at three intensity scales, with the same tolerance at each of
// them.
TEST(LinearImageRegistration, LocalSimilaritiesFindTheSameMotionForImagesOfSmallIntensities)
{
	// Blob heights of 1e-6 and 1e-18: block variances below any absolute floor, while the
	// correlations are ratios that do not depend on the scale of either image.
	const Eigen::Matrix4d motion = affine(0.05, {1, -1, 2}, Eigen::Vector3d::Ones(), 0.0, {1.5, -1.0, 1.0});
	// At the smallest scale the blob peaks are about 1e-18 and their squares 1e-36, close to the
	// smallest normal float of about 1.2e-38: squares of the weaker voxels would underflow in
	// single precision.
	for (const auto similarity : {ParametricImageRegistration::LocalNormalizedCrossCorrelation, ParametricImageRegistration::LocalLinearCombination})
		for (const float scale : {1.0f, 1e-8f, 1e-20f})
		{
			// Both images are made anew for each combination, because the scaling overwrites their
			// voxels and the run moves the moving one.
			const auto fixed = blobImage(size);
			const auto moving = blobImage(size, motion);
			// Both images are scaled alike, so neither can lend the other a usable magnitude.
			for (SharedImageSet* set : {fixed.get(), moving.get()})
			{
				float* values = static_cast<float*>(set->get(0)->mem()->data());
				for (int i = 0; i < size * size * size; ++i)
					values[i] *= scale;
				set->get(0)->setDirtyMem();
			}
			LinearImageRegistration registration(fixed.get(), moving.get());
			registration.p_similarity = similarity;
			registration.compute();
			ASSERT_EQ(registration.status(), Algorithm::Success) << similarity << " " << scale;
			EXPECT_LT(cornerError(moving->get(0)->matrixToWorld(), Eigen::Matrix4d::Identity()), 0.5) << similarity << " " << scale;
		}
}

/// The blobs, and moved by `motion` the blobs with a bright slab the fixed image lacks, with a
/// moving weight of zero over the slab and a border of three voxels around it (so that no
/// interpolated sample reaches it).
struct SlabScene
{
	// The weight starts as a second blob image to get the same grid and placement as the moving
	// one; its voxels are then overwritten. The registration member already exists when this body
	// runs, and it sees the edited voxels because it holds the set and not a copy made here.
	explicit SlabScene(const Eigen::Matrix4d& motion)
		: moving(blobImage(size, motion))
		, weight(blobImage(size, motion))
	{
		float* values = static_cast<float*>(moving->get(0)->mem()->data());
		float* w = static_cast<float*>(weight->get(0)->mem()->data());
		for (int i = 0; i < size * size * size; ++i)
		{
			// x runs fastest in memory, so i % size is the x index. The slab fills x = 22 to 27,
			// while the weight is zero from x = 19 on; columns 19 to 21 are the border.
			values[i] += i % size >= size - 6 ? 300.0f : 0.0f;
			w[i] = i % size >= size - 9 ? 0.0f : 1.0f;
		}
		moving->get(0)->setDirtyMem();
		weight->get(0)->setDirtyMem();
		registration.p_similarity = ParametricImageRegistration::NormalizedCrossCorrelation;
		// No fixed weight is given. The moving weight is handed over as a shared image, apart from
		// the set that holds it, which lets a test delete that set before the run.
		registration.setWeights(nullptr, weight->getShared(0));
	}

	// Members are initialised in the order of their declaration and destroyed in reverse. The
	// registration takes the raw pointers of `fixed` and `moving`, so it has to stay below both.
	std::unique_ptr<SharedImageSet> fixed = blobImage(size);
	std::unique_ptr<SharedImageSet> moving;
	std::unique_ptr<SharedImageSet> weight;
	LinearImageRegistration registration{fixed.get(), moving.get()};
};

// The slab adds 300 to six of the 28 columns of the moving image. If it took part, it would
// dominate the correlation and the result would miss the tolerance.
TEST(LinearImageRegistration, WeightsKeepOutWhatTheyZero)
{
	// Weighted to zero, the slab cannot pull the registration.
	SlabScene scene(affine(0.0, {0, 0, 1}, Eigen::Vector3d::Ones(), 0.0, {1.5, -1.0, 1.0}));
	scene.registration.compute();
	ASSERT_EQ(scene.registration.status(), Algorithm::Success);
	EXPECT_LT(cornerError(scene.moving->get(0)->matrixToWorld(), Eigen::Matrix4d::Identity()), 0.5);
}

TEST(LinearImageRegistration, AWeightWhoseSetIsDeletedBeforeTheRunStillWeighs)
{
	// The registration read the weight image its set had freed with it (invalid reads under
	// valgrind).
	SlabScene scene(affine(0.0, {0, 0, 1}, Eigen::Vector3d::Ones(), 0.0, {1.5, -1.0, 1.0}));
	// Destroys the set alone; the registration was given the image through getShared(0). From here
	// on scene.weight is null and must not be dereferenced.
	scene.weight.reset();
	scene.registration.compute();
	ASSERT_EQ(scene.registration.status(), Algorithm::Success);
	EXPECT_LT(cornerError(scene.moving->get(0)->matrixToWorld(), Eigen::Matrix4d::Identity()), 0.5);
}

TEST(LinearImageRegistration, TheMovingWeightFollowsTheMovingImagesFromOneRunToTheNext)
{
	// A motion larger than the weight's border: a weight left where it lay before the first run
	// would let the slab in on the second.
	const Eigen::Matrix4d motion = affine(0.0, {0, 0, 1}, Eigen::Vector3d::Ones(), 0.0, {5.0, -1.0, 1.0});
	SlabScene scene(motion);
	LinearImageRegistration& registration = scene.registration;
	const auto& moving = scene.moving;
	// After the first run the slab lies over columns 22 to 27 of the fixed image. A weight left 5
	// mm behind would be zero from column 19 + 5 = 24 on, letting columns 22 and 23 in.
	for (int run = 0; run < 2; ++run)
	{
		registration.compute();
		ASSERT_EQ(registration.status(), Algorithm::Success) << run;
		EXPECT_LT(cornerError(moving->get(0)->matrixToWorld(), Eigen::Matrix4d::Identity()), 0.5) << run;
		const std::optional<double> cost = registration.evaluate();
		ASSERT_TRUE(cost) << run;
		// A correlation costs -1 where the images agree fully. Reaching nearly that value at the
		// new placement shows that evaluate(), too, applies the weight where the images now lie.
		EXPECT_LT(*cost, -0.999) << run;
	}
	// The weight image itself is only read.
	EXPECT_EQ(scene.weight->get(0)->matrixToWorld(), motion);
}

// Compares the cost of an aligned pair with that of a pair 2 mm apart, for each similarity, and
// then covers mapped intensities and a missing image.
TEST(LinearImageRegistration, EvaluatesTheCostWhereTheMovingImagesLie)
{
	const auto fixed = blobImage(size);
	const auto aligned = blobImage(size);
	const auto shifted = blobImage(size, affine(0.0, {0, 0, 1}, Eigen::Vector3d::Ones(), 0.0, {2.0, 0, 0}));
	for (const auto similarity : {ParametricImageRegistration::SumOfSquaredDifferences, ParametricImageRegistration::NormalizedCrossCorrelation,
			 ParametricImageRegistration::LocalNormalizedCrossCorrelation, ParametricImageRegistration::LocalLinearCombination})
	{
		LinearImageRegistration same(fixed.get(), aligned.get()), off(fixed.get(), shifted.get());
		same.p_similarity = off.p_similarity = similarity;
		const std::optional<double> best = same.evaluate(), worse = off.evaluate();
		ASSERT_TRUE(best && worse) << similarity;
		// The two kinds of cost have different ideals: squared differences vanish at a perfect
		// match, while the correlations are negated so that lower is better and reach -1.
		EXPECT_NEAR(*best, similarity == ParametricImageRegistration::SumOfSquaredDifferences ? 0.0 : -1.0, 1e-6) << similarity;
		EXPECT_GT(*worse, *best + 1e-3) << similarity;
		// Evaluating moves nothing.
		EXPECT_EQ(off.status(), Algorithm::NotComputed);
	}
	// Images compare in their intensities, whatever mapping stores them: the same content stored
	// as (v + 10) · 2 agrees exactly.
	const auto stored = blobImage(size);
	float* values = static_cast<float*>(stored->get(0)->mem()->data());
	// The mapping set below has to undo this: an intensity of 100 is stored as (100 + 10) · 2 =
	// 220, and 220 / 2 - 10 gives 100 again. Read without the mapping, the images would differ by
	// 120 there.
	std::for_each(values, values + size * size * size, [](float& v) { v = (v + 10.0f) * 2.0f; });
	stored->get(0)->setDirtyMem();
	ASSERT_TRUE(stored->get(0)->setShiftScale(10.0, 2.0));
	LinearImageRegistration mapped(fixed.get(), stored.get());
	mapped.p_similarity = ParametricImageRegistration::SumOfSquaredDifferences;
	const std::optional<double> same = mapped.evaluate();
	ASSERT_TRUE(same);
	// The tolerance leaves room for the rounding of the float values that went through the mapping
	// and back.
	EXPECT_NEAR(*same, 0.0, 1e-6);

	SharedImageSet empty;
	Log::ScopedCapture capture;
	// With nothing to compare there is no cost, so the optional comes back empty and one error is
	// logged. It says "compare" where compute() says "register".
	EXPECT_FALSE(LinearImageRegistration(&empty, aligned.get()).evaluate());
	EXPECT_EQ(capture.sink().texts(Log::Error), std::vector<std::string>{"Failed to compare images: fixed or moving image missing"});
}

TEST(LinearImageRegistration, TheCostDoesNotDependOnTheThreadCount)
{
	// Large enough to run in parallel, with a slice count the threads cannot split at the
	// similarity blocks' edges.
	const int n = 60;
	// Sixty slices over eight threads are 7.5 each, so the shares cannot be equal.
	const auto fixed = blobImage(n);
	const auto moving = blobImage(n, affine(0.03, {1, 2, 0}, Eigen::Vector3d::Ones(), 0.0, {1.5, -0.5, 1.0}));
	// The OpenMP thread count set below outlasts this test, so the old one is kept and put back at
	// the end.
	const int threads = omp_get_max_threads();
	for (const auto similarity : {ParametricImageRegistration::SumOfSquaredDifferences, ParametricImageRegistration::NormalizedCrossCorrelation,
			 ParametricImageRegistration::LocalNormalizedCrossCorrelation, ParametricImageRegistration::LocalLinearCombination})
	{
		LinearImageRegistration registration(fixed.get(), moving.get());
		registration.p_similarity = similarity;
		omp_set_num_threads(1);
		const std::optional<double> one = registration.evaluate();
		omp_set_num_threads(8);
		// Several repeats, since the order in which threads finish may change from one evaluation
		// to the next.
		for (int repeat = 0; repeat < 5; ++repeat)
		{
			const std::optional<double> eight = registration.evaluate();
			ASSERT_TRUE(one && eight) << similarity;
			// Exact equality on purpose. Floating-point sums depend on their order: in double,
			// (1e16 + 1) - 1e16 is 0 but (1e16 - 1e16) + 1 is 1. The cost must therefore be summed
			// in an order that does not follow the split among threads.
			EXPECT_EQ(*one, *eight) << similarity << " repeat " << repeat;
		}
	}
	omp_set_num_threads(threads);
}

// Squared differences are left out of this test, because they still vary with the pose when one
// image is flat.
TEST(LinearImageRegistration, AFlatFixedImageCorrelatesWithNothingAndMovesNothing)
{
	// A fixed image of one value holds nothing to correlate with, whatever value that is: every
	// pose costs the same and the moving images stay where they are.
	for (const float value : {0.1f, 1234.567f})
		for (const auto similarity : {ParametricImageRegistration::NormalizedCrossCorrelation,
				 ParametricImageRegistration::LocalNormalizedCrossCorrelation, ParametricImageRegistration::LocalLinearCombination})
		{
			const auto fixed = blobImage(size);
			// 0.1 and 1234.567 have no exact float representation, so a mean over many copies may
			// round and leave a tiny variance that is pure noise. It must not be taken for
			// structure.
			std::fill_n(static_cast<float*>(fixed->get(0)->mem()->data()), size * size * size, value);
			fixed->get(0)->setDirtyMem();
			const auto moving = blobImage(size);
			LinearImageRegistration registration(fixed.get(), moving.get());
			registration.p_similarity = similarity;
			// The cost is exactly 1, the far end from the -1 of full agreement, and not an
			// undefined 0 / 0.
			EXPECT_EQ(registration.evaluate(), std::optional<double>(1.0)) << value << " " << similarity;
			registration.compute();
			EXPECT_EQ(registration.status(), Algorithm::Success) << value << " " << similarity;
			// Exact equality, because even a tiny step taken along rounding noise would count as a
			// movement.
			EXPECT_EQ(moving->get(0)->matrixToWorld(), Eigen::Matrix4d::Identity()) << value << " " << similarity;
		}
}

TEST(LinearImageRegistration, FailsWhereTheImagesDoNotOverlap)
{
	const auto fixed = blobImage(size);
	// 500 mm is far beyond the 28 mm the images span, so no voxel of one meets the other at the
	// start.
	const Eigen::Matrix4d far = affine(0.0, {0, 0, 1}, Eigen::Vector3d::Ones(), 0.0, {500.0, 0, 0});
	for (const auto similarity : {ParametricImageRegistration::SumOfSquaredDifferences, ParametricImageRegistration::NormalizedCrossCorrelation})
	{
		auto moving = blobImage(size, far);
		LinearImageRegistration registration(fixed.get(), moving.get());
		registration.p_similarity = similarity;
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed) << similarity;
		// The placement is compared exactly: a failed run must not leave a partial motion behind.
		EXPECT_EQ(moving->get(0)->matrixToWorld(), far) << similarity;
		EXPECT_EQ(capture.sink().texts(Log::Error), std::vector<std::string>{"Failed to register images: the images do not overlap"})
			<< similarity;
	}

	// A fixed weight of zero everywhere leaves nothing to compare, which is no failure to overlap:
	// the pass moves nothing.
	const auto zero = blobImage(size);
	// The image serves as a weight, so its blobs are replaced by zeros and its grid is kept.
	std::fill_n(static_cast<float*>(zero->get(0)->mem()->data()), size * size * size, 0.0f);
	zero->get(0)->setDirtyMem();
	// Only 1.5 mm off, so the images do overlap and the zero weight is the one thing that leaves
	// nothing to compare.
	const Eigen::Matrix4d near = affine(0.0, {0, 0, 1}, Eigen::Vector3d::Ones(), 0.0, {1.5, 0, 0});
	auto moving = blobImage(size, near);
	LinearImageRegistration unweighted(fixed.get(), moving.get());
	unweighted.setWeights(zero->getShared(0), nullptr);
	unweighted.compute();
	EXPECT_EQ(unweighted.status(), Algorithm::Success);
	EXPECT_EQ(moving->get(0)->matrixToWorld(), near);
}

TEST(LinearImageRegistration, FailsWhereTheFixedMaskCannotBeReadVoxelByVoxel)
{
	const auto small = blobImage(8);
	// Each mask comes with the exact message it must cause, so the two reasons for refusing it
	// stay distinguishable in the log.
	const struct
	{
		const char* what;
		std::shared_ptr<ExplicitIntensityMask> mask;
		const char* message;
	} cases[] = {
		// Read voxel by voxel of the fixed image, a mask of fewer voxels was read past its end.
		{"made for another grid", std::make_shared<ExplicitIntensityMask>(*small->get(0), small->get(0)->clone()),
		 "Failed to register images: the fixed mask was made for an image of 8 x 8 x 8 voxels, the fixed image has 28 x 28 x 28"},
		// Without its image no voxel passes the mask; ignored, it let every voxel in.
		{"without an image", std::make_shared<ExplicitIntensityMask>(*blobImage(size)->get(0), nullptr),
		 "Failed to register images: the fixed mask cannot be read"},
	};
	for (const auto& test : cases)
	{
		const auto fixed = blobImage(size);
		fixed->setMask(test.mask);
		// A small shift that a run with a usable mask could correct; that it is still there
		// afterwards shows the run stopped before moving anything.
		const Eigen::Matrix4d near = affine(0.0, {0, 0, 1}, Eigen::Vector3d::Ones(), 0.0, {1.5, 0, 0});
		auto moving = blobImage(size, near);
		LinearImageRegistration registration(fixed.get(), moving.get());
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed) << test.what;
		EXPECT_EQ(moving->get(0)->matrixToWorld(), near) << test.what;
		EXPECT_EQ(capture.sink().texts(Log::Error), std::vector<std::string>{test.message}) << test.what;
	}
}

TEST(LinearImageRegistration, TooLittleOverlapCostsMoreThanAnyOverlapUnderSquaredDifferences)
{
	// A bright cube in a dark fixed image, weighted alone, against a dark moving image: where they
	// overlap the squared differences are those of the cube, far above the images' mean squares.
	const auto fixed = blobImage(size);
	const auto weight = blobImage(size);
	float* f = static_cast<float*>(fixed->get(0)->mem()->data());
	float* w = static_cast<float*>(weight->get(0)->mem()->data());
	for (int z = 0; z < size; ++z)
		for (int y = 0; y < size; ++y)
			for (int x = 0; x < size; ++x)
			{
				// 4 · 4 · 4 = 64 voxels, x, y and z from 12 to 15, around the image centre at
				// 13.5.
				const bool cube = x >= 12 && x < 16 && y >= 12 && y < 16 && z >= 12 && z < 16;
				f[(z * size + y) * size + x] = cube ? 100.0f : 0.0f;
				w[(z * size + y) * size + x] = cube ? 1.0f : 0.0f;
			}
	fixed->get(0)->setDirtyMem();
	weight->get(0)->setDirtyMem();
	// Makes an image of zeros at the given placement; only the placement distinguishes the two
	// moving images.
	const auto dark = [](const Eigen::Matrix4d& placement) {
		auto set = blobImage(size, placement);
		std::fill_n(static_cast<float*>(set->get(0)->mem()->data()), size * size * size, 0.0f);
		set->get(0)->setDirtyMem();
		return set;
	};
	const auto over = dark(Eigen::Matrix4d::Identity());
	const auto away = dark(affine(0.0, {0, 0, 1}, Eigen::Vector3d::Ones(), 0.0, {500.0, 0, 0}));
	LinearImageRegistration overlapping(fixed.get(), over.get()), apart(fixed.get(), away.get());
	for (LinearImageRegistration* registration : {&overlapping, &apart})
	{
		registration->p_similarity = ParametricImageRegistration::SumOfSquaredDifferences;
		// The weight confines the comparison to the cube. Averaged over the whole fixed image, the
		// squares would come to 64 · 10000 / 21952, about 29.
		registration->setWeights(weight->getShared(0), nullptr);
	}
	const std::optional<double> overlapCost = overlapping.evaluate(), apartCost = apart.evaluate();
	// Without overlap evaluate() still returns a cost, whereas compute() fails in that case. The
	// optimiser can thus compare such a pose with others.
	ASSERT_TRUE(overlapCost && apartCost);
	// Each weighted voxel differs by 100 - 0, so the weighted mean of the squares is 10000.
	EXPECT_NEAR(*overlapCost, 100.0 * 100.0, 1e-6);
	// A cost for missing overlap taken from the images' mean squares, about 29 here, would lie
	// below 10000 and make drifting apart look like an improvement.
	EXPECT_GT(*apartCost, *overlapCost);
}

/// Two blobs on a plane of n × n voxels of 1 mm, one voxel thick, placed by `toWorld`.
std::unique_ptr<SharedImageSet> planeImage(int n, const Eigen::Matrix4d& toWorld)
{
	ImageDescriptor descriptor(PixelType::Float, n, n, 1);
	descriptor.setSpacing(Eigen::Vector3d::Ones(), true);
	auto memory = TypedImage<float>::create(descriptor);
	// Puts the origin at the centre of the plane, at 19.5 for the 40 voxels used below.
	const double h = (n - 1) / 2.0;
	for (int y = 0; y < n; ++y)
		for (int x = 0; x < n; ++x)
		{
			const Eigen::Vector2d p(x - h, y - h);
			// Two blobs of different height and width (variances 9 and 6 mm²), both off centre, so
			// that a turn within the plane changes the image and can be recovered.
			memory->at(x, y, 0) = static_cast<float>(100.0 * std::exp(-0.5 * (p - Eigen::Vector2d(-6, -2)).squaredNorm() / 9.0) +
													  60.0 * std::exp(-0.5 * (p - Eigen::Vector2d(5, 4)).squaredNorm() / 6.0));
		}
	// The memory passes to the shared image; `memory` is empty after this and must not be used
	// again.
	auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(memory)));
	image->setMatrixToWorld(toWorld);
	auto set = std::make_unique<SharedImageSet>();
	set->add(image);
	return set;
}

TEST(LinearImageRegistration, TwoPlanesStayInTheirPlane)
{
	// Nothing in two flat images tells where across the plane they lie: the motion found moves
	// and turns the moving plane within the fixed one only.
	Eigen::Matrix4d tilted = Eigen::Matrix4d::Identity();
	// The axis lies in the plane, so this turn tips the plane's normal away from z and the plane
	// no longer follows two world axes.
	tilted.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
	tilted.block<3, 1>(0, 3) = Eigen::Vector3d(3, -2, 5);
	const Eigen::Matrix4d inPlane = affine(0.04, {0, 0, 1}, Eigen::Vector3d::Ones(), 0.0, {1.5, -1.0, 0.0});
	// The explicit Matrix4d turns Eigen's identity expression into a matrix, since the elements of
	// the list need one common type.
	for (const Eigen::Matrix4d& place : {Eigen::Matrix4d(Eigen::Matrix4d::Identity()), tilted})
		for (const bool affineMotion : {false, true})
			for (const auto similarity : {ParametricImageRegistration::NormalizedCrossCorrelation, ParametricImageRegistration::SumOfSquaredDifferences})
			{
				const auto fixed = planeImage(40, place);
				// The in-plane motion acts first, in the plane's own coordinates, and the
				// placement follows. In the other order it would push a tilted plane out of the
				// fixed one.
				const auto moving = planeImage(40, place * inPlane);
				LinearImageRegistration registration(fixed.get(), moving.get());
				registration.setAffine(affineMotion);
				registration.p_similarity = similarity;
				registration.compute();
				ASSERT_EQ(registration.status(), Algorithm::Success);
				const Eigen::Matrix4d error = moving->get(0)->matrixToWorld() - place;
				// The last row is constant and left out. An error of 0.02 in a rotation entry
				// moves a voxel 19.5 mm from the centre by about 0.4 mm; the translation entries
				// catch a drift across the plane.
				const double worst = error.topRows<3>().cwiseAbs().maxCoeff();
				EXPECT_LT(worst, 0.02)
					<< "tilted " << (place != Eigen::Matrix4d::Identity()) << ", affine " << affineMotion << ", similarity " << similarity
					<< "\n" << error;
			}
}

// The moving voxels are three and four times as wide as the fixed ones, so one of them covers many
// samples of the fixed image.
TEST(LinearImageRegistration, MovingVoxelsLargeAgainstTheFixedImage)
{
	// n³ voxels of `spacing` holding two Gaussian blobs placed in world millimetres, shifted by t.
	const auto blobs = [](int n, double spacing, const Eigen::Vector3d& t) {
		ImageDescriptor descriptor(PixelType::Float, n, n, n);
		descriptor.setSpacing(Eigen::Vector3d::Constant(spacing), true);
		auto memory = TypedImage<float>::create(descriptor);
		const double h = (n - 1) / 2.0;
		for (int z = 0; z < n; ++z)
			for (int y = 0; y < n; ++y)
				for (int x = 0; x < n; ++x)
				{
					// Subtracting t moves the content by +t in the world while the image keeps its
					// default placement. The motion is thus in the voxels here, not in
					// matrixToWorld as in the other tests.
					const Eigen::Vector3d p = spacing * Eigen::Vector3d(x - h, y - h, z - h) - t;
					memory->at(x, y, z) = static_cast<float>(100.0 * std::exp(-(p - Eigen::Vector3d(-2, -1, 1)).squaredNorm() / 18.0) +
															  60.0 * std::exp(-(p - Eigen::Vector3d(3, 2, -2)).squaredNorm() / 12.0));
				}
		auto set = std::make_unique<SharedImageSet>();
		set->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(memory))));
		return set;
	};
	const Eigen::Vector3d t(1.0, -0.5, 0.5);
	for (const double spacing : {3.0, 4.0})
		for (const bool affineMotion : {false, true})
		{
			const auto fixed = blobs(12, 1.0, Eigen::Vector3d::Zero());
			// 24 / 3 = 8 and 24 / 4 = 6 voxels per side: the moving image spans 24 mm either way,
			// twice the fixed one. A new spacing should be a whole number that divides 24.
			const auto moving = blobs(24 / static_cast<int>(spacing), spacing, t);
			LinearImageRegistration registration(fixed.get(), moving.get());
			registration.setAffine(affineMotion);
			registration.p_similarity = ParametricImageRegistration::SumOfSquaredDifferences;
			registration.compute();
			ASSERT_EQ(registration.status(), Algorithm::Success) << spacing << (affineMotion ? " affine" : " rigid");
			// The registration has to place the image at -t to cancel the shift in its content, so
			// translation plus t is what remains.
			const Eigen::Vector3d undone = moving->get(0)->matrixToWorld().block<3, 1>(0, 3) + t;
			// A quarter of a moving voxel is 0.75 or 1 mm. The shift itself is √1.5, about 1.22
			// mm, so a run that moves nothing does not pass.
			EXPECT_LT(undone.norm(), 0.25 * spacing) << spacing << (affineMotion ? " affine" : " rigid");
		}
}

TEST(LinearImageRegistration, MovesEveryFrameAlikeAndFailsWithoutImages)
{
	const auto fixed = blobImage(size);
	const Eigen::Matrix4d start = affine(0.0, {0, 0, 1}, Eigen::Vector3d::Ones(), 0.0, {1.5, 0, 0});
	auto moving = blobImage(size, start);
	auto second = std::make_shared<SharedImage>(*moving->get(0));
	Eigen::Matrix4d offset = start;
	// 40 mm along z puts frame 1 wholly outside the fixed image; it has to follow the motion found
	// from frame 0.
	offset(2, 3) += 40.0;
	second->setMatrixToWorld(offset);
	moving->add(second);
	LinearImageRegistration registration(fixed.get(), moving.get());
	registration.compute();
	ASSERT_EQ(registration.status(), Algorithm::Success);
	// Frame 1 keeps its placement relative to frame 0.
	const Eigen::Matrix4d relative = moving->get(0)->matrixFromWorld() * moving->get(1)->matrixToWorld();
	// One motion M applied from the left to both frames cancels: (M·A)⁻¹·(M·B) = A⁻¹·B.
	EXPECT_LT((relative - start.inverse() * offset).norm(), 1e-9);

	SharedImageSet empty;
	const Eigen::Matrix4d before = moving->get(0)->matrixToWorld();
	LinearImageRegistration none(&empty, moving.get());
	Log::ScopedCapture capture;
	none.compute();
	// A missing image has a status of its own, apart from the Failed of a run that could not
	// finish.
	EXPECT_EQ(none.status(), Algorithm::MissingInput);
	EXPECT_EQ(moving->get(0)->matrixToWorld(), before);
	EXPECT_EQ(capture.sink().texts(Log::Error), std::vector<std::string>{"Failed to register images: fixed or moving image missing"});

	LinearImageRegistration badLevels(fixed.get(), moving.get());
	// At least one pyramid level is needed; zero is refused and the images stay where they are.
	badLevels.p_levels = 0;
	badLevels.compute();
	EXPECT_EQ(badLevels.status(), Algorithm::Failed);
	EXPECT_EQ(moving->get(0)->matrixToWorld(), before);
}
TEST(LinearImageRegistration, AMotionAFrameOfTheMovingSetRefusesFailsTheRunAndMovesNothing)
{
	// The moving images stretched along z, so that the motion found shrinks z; frame 1 is nearly
	// flat along z, and shrunk further its placement is no longer invertible.
	const auto fixed = blobImage(size);
	// Undoing the stretch of 1.15 means scaling z by about 1 / 1.15 = 0.87.
	const Eigen::Matrix4d start = affine(0.0, {0, 0, 1}, {1.0, 1.0, 1.15}, 0.0, {1.0, 0, 0});
	auto moving = blobImage(size, start);
	auto thin = std::make_shared<SharedImage>(*moving->get(0));
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	// Just large enough for setMatrixToWorld to accept, as the assertion below checks. Scaled by
	// 0.87 it becomes about 2.6e-12, which is refused.
	flat(2, 2) = 3e-12;
	flat(2, 3) = 40.0;
	ASSERT_TRUE(thin->setMatrixToWorld(flat));
	moving->add(thin);
	LinearImageRegistration registration(fixed.get(), moving.get());
	// A rigid motion could not shrink z, and frame 1 would then keep its thickness.
	registration.setAffine(true);
	Log::ScopedCapture capture;
	registration.compute();
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to register images: the motion found makes frame 1 of the moving images degenerate; they are left where they are"});
	// Frame 0 could have taken the motion, yet it stays as well: either the whole set moves or
	// none of it does, which keeps the frames' relative placement.
	EXPECT_EQ(moving->get(0)->matrixToWorld(), start);
	EXPECT_EQ(moving->get(1)->matrixToWorld(), flat);
	// A motion that was not applied is not reported either.
	EXPECT_EQ(registration.motion(), Eigen::Matrix4d::Identity());
}

TEST(LinearImageRegistration, ReportsLevelsAndACancelLeavesTheMovingImages)
{
	const auto fixed = blobImage(size);
	const Eigen::Matrix4d start = affine(0.05, {1, 0, 0}, Eigen::Vector3d::Ones(), 0.0, {1.5, -1.0, 0});
	auto moving = blobImage(size, start);
	LinearImageRegistration registration(fixed.get(), moving.get());
	// Cancelled at the second level, in the middle of its optimisation.
	TestProgress progress(1, "Registering images");
	registration.setProgress(&progress);
	Log::ScopedCapture capture;
	registration.compute();
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	EXPECT_TRUE(registration.canceled());
	// A cancel gives the status Failed but logs nothing; canceled() is what tells it from an
	// error.
	EXPECT_TRUE(capture.texts().empty());
	EXPECT_EQ(moving->get(0)->matrixToWorld(), start);
	EXPECT_EQ(progress.startedTasks(), std::vector<std::string>{"Registering images"});
	// The task must be closed on the cancelled path too, or the progress display would stay open.
	EXPECT_EQ(progress.openTasks(), 0);

	TestProgress watching;
	registration.setProgress(&watching);
	// The same registration runs again from the untouched start, so the earlier cancel must not
	// linger in its state.
	registration.compute();
	EXPECT_EQ(registration.status(), Algorithm::Success);
	EXPECT_FALSE(registration.canceled());
	// One step per pyramid level, all of them done.
	ASSERT_FALSE(watching.events().empty());
	EXPECT_EQ(watching.events().back().kind, TestProgress::Event::Ended);
	// The current step equals the step count at the end, so the last level was reported as done
	// and not just as begun.
	EXPECT_EQ(watching.events().back().currentStep, watching.events().back().steps);
	EXPECT_EQ(watching.events().back().steps, 2);
}

TEST(LinearImageRegistration, ACancelAtItsLastReportLeavesTheMovingImages)
{
	// Two levels report steps 0 and 1; step 2 comes after the last, before the images are moved.
	const auto fixed = blobImage(size);
	const Eigen::Matrix4d start = affine(0.05, {1, 0, 0}, Eigen::Vector3d::Ones(), 0.0, {1.5, -1.0, 0});
	auto moving = blobImage(size, start);
	LinearImageRegistration registration(fixed.get(), moving.get());
	TestProgress progress(2, "Registering images");
	registration.setProgress(&progress);
	registration.compute();
	// Makes sure that the report of step 2 really came and was answered with the cancel, since
	// that is the last chance to stop before the images move.
	EXPECT_TRUE(progress.canceled());
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	EXPECT_TRUE(registration.canceled());
	EXPECT_EQ(moving->get(0)->matrixToWorld(), start);
}

TEST(LinearImageRegistration, AnImageSetDeletedByAReceiverOfItsProgressFailsTheRun)
{
	for (const bool fixedGoes : {true, false})
	{
		std::unique_ptr<SharedImageSet> fixed = blobImage(size);
		const Eigen::Matrix4d start = affine(0.05, {1, 0, 0}, Eigen::Vector3d::Ones(), 0.0, {1.5, -1.0, 0});
		std::unique_ptr<SharedImageSet> moving = blobImage(size, start);
		// A reference to the owning pointer, so that the callback below destroys the very set the
		// registration was given.
		std::unique_ptr<SharedImageSet>& goes = fixedGoes ? fixed : moving;
		LinearImageRegistration registration(fixed.get(), moving.get());
		// The set goes at step 1, between the two levels, while the run still needs both sets.
		HostAtStep host("Registering images", 1, [&goes] { goes.reset(); });
		registration.setProgress(&host);
		Log::ScopedCapture capture;
		registration.compute();
		EXPECT_EQ(registration.status(), Algorithm::Failed) << fixedGoes;
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{std::string("Failed to register images: the ") +
																	  (fixedGoes ? "fixed" : "moving") + " image set was deleted during the registration"});
		// Null in the round where the moving set was the one deleted.
		if (moving)
		{
			EXPECT_EQ(moving->get(0)->matrixToWorld(), start);
		}
		// A later evaluation must notice the loss as well and return no cost, not read the deleted
		// set.
		EXPECT_FALSE(registration.evaluate()) << fixedGoes;
	}
}

TEST(LinearImageRegistration, AMovingSetMovedByAReceiverOfItsProgressStaysWhereItWasPut)
{
	// The motion found takes the placement the run started from onto the fixed images: applied to
	// another one it would align nothing.
	const auto fixed = blobImage(size);
	const Eigen::Matrix4d start = affine(0.05, {1, 0, 0}, Eigen::Vector3d::Ones(), 0.0, {1.5, -1.0, 0});
	// Shifts the starting placement by 6 mm in the world, far more than the registration
	// tolerances here, so old and new placement cannot be confused.
	const Eigen::Matrix4d put = affine(0.0, {1, 0, 0}, Eigen::Vector3d::Ones(), 0.0, {6.0, 0, 0}) * start;
	auto moving = blobImage(size, start);
	LinearImageRegistration registration(fixed.get(), moving.get());
	HostAtStep host("Registering images", 1, [&moving, &put] { moving->setMatrix(put); });
	registration.setProgress(&host);
	Log::ScopedCapture capture;
	registration.compute();
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to register images: the moving image set was moved during the registration; it is left where it is"});
	// The placement set by the callback wins: the run neither adds its motion to it nor restores
	// the one it started from.
	EXPECT_EQ(moving->get(0)->matrixToWorld(), put);
}
}
}
