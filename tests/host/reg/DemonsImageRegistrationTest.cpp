/*
 * Registers pairs of synthetic blob images and checks the displacement field that results. Each
 * test builds a fixed and a moving set, sets the parameters, calls compute() and then compares
 * status, field and logged errors. The third constructor argument decides whether a run works on
 * the field attached to the moving set or starts from a new one; a successful run leaves its field
 * on the moving set either way. Runs that are refused, cancelled or disturbed must leave the
 * moving set without a new field and an attached one unchanged. Several tests use progress
 * callbacks to change the image sets during a run.
 */
#include "host/lib/display/GlDenseDeformation.h"
#include "host/lib/image/TypedImage.h"
#include "host/reg/DemonsImageRegistration.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RegistrationShapes.h"
#include "tests/support/TestProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kestrion
{
namespace
{
TEST(DemonsImageRegistration, FindsAKnownShiftWhereTheImagesHaveStructure)
{
	// moving(x + t) = fixed(x): the moving content lies t further on.
	const Eigen::Vector3d t(1.5, -1.0, 0.8);
	Eigen::Matrix4d placed = Eigen::Matrix4d::Identity();
	placed.block<3, 1>(0, 3) = t;
	const auto fixed = RegistrationShapes::blobImage(32);
	const auto moving = RegistrationShapes::blobImage(32, placed);
	DemonsImageRegistration demons(fixed.get(), moving.get(), false);
	demons.p_numLevels = 2;
	TestProgress progress;
	demons.setProgress(&progress);
	demons.compute();
	ASSERT_EQ(demons.status(), Algorithm::Success);
	ASSERT_TRUE(demons.deformation());
	// The flag false only means starting from a new field; the field found is still attached to
	// the moving images.
	EXPECT_EQ(moving->deformation(0), demons.deformation());
	// Near the largest blob the field shows the shift.
	for (const Eigen::Vector3d& p : {Eigen::Vector3d(-8, -3.2, 1.6), Eigen::Vector3d(-5, -2, 0)})
		EXPECT_LT((demons.deformation()->displacement(p) - t).norm(), 0.4) << p.transpose();
	// Both levels report to one task, so a receiver sees a single run and not one for each level.
	EXPECT_EQ(progress.startedTasks(), std::vector<std::string>{"Demons registration"});
}

TEST(DemonsImageRegistration, KeepsTheAttachedFieldAndRefusesMismatchedFeatures)
{
	const auto fixed = RegistrationShapes::blobImage(16);
	const auto moving = RegistrationShapes::blobImage(16);
	// The field has 20 voxels a side and the images 16: an attached field keeps its own grid. Its
	// three channels are the components of the displacement.
	ImageDescriptor grid(PixelType::Float, {20, 20, 20}, 3);
	grid.setSpacing({1, 1, 1}, true);
	auto attached = std::make_shared<GlDenseDeformation>(grid);
	moving->setDeformation(attached, -1);
	DemonsImageRegistration demons(fixed.get(), moving.get(), true);
	demons.p_iterations = 5;
	demons.compute();
	ASSERT_EQ(demons.status(), Algorithm::Success);
	EXPECT_EQ(demons.deformation(), attached) << "the attached field is the one found";
	EXPECT_LT(attached->displacement(Eigen::Vector3d::Zero()).norm(), 0.1) << "identical images hardly move";

	const auto twoFrames = RegistrationShapes::blobImage(16);
	// Frames count as feature channels here, so a second frame in the moving set makes it 2
	// against 1.
	twoFrames->add(std::make_shared<SharedImage>(*twoFrames->get(0)));
	DemonsImageRegistration mismatched(fixed.get(), twoFrames.get(), false);
	Log::ScopedCapture capture;
	mismatched.compute();
	EXPECT_EQ(mismatched.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to register images: the fixed images have 1 channels, the moving ones 2"});
}

TEST(DemonsImageRegistration, NoIterationKeepsTheAttachedFieldOnEveryLevelCount)
{
	const auto fixed = RegistrationShapes::blobImage(32);
	for (int levels = 1; levels <= 3; ++levels)
	{
		const auto moving = RegistrationShapes::blobImage(32);
		ImageDescriptor grid(PixelType::Float, {32, 32, 32}, 3);
		grid.setSpacing({1, 1, 1}, true);
		auto attached = std::make_shared<GlDenseDeformation>(grid);
		// The components lie interleaved, so index 3 * i is the x displacement of voxel i.
		auto* field = static_cast<float*>(attached->displacementField().mem()->data());
		// Detail finer than the coarse levels' grids: a displacement on every other voxel.
		for (int i = 0; i < 32 * 32 * 32; ++i)
			field[3 * i] = (i % 2) ? 0.8f : 0.0f;
		attached->displacementField().setDirtyMem();
		moving->setDeformation(attached, -1);
		// Copied before the run, because the algorithm writes into the attached field itself.
		const std::vector<float> before(field, field + 3 * 32 * 32 * 32);
		DemonsImageRegistration demons(fixed.get(), moving.get(), true);
		demons.p_numLevels = levels;
		demons.p_iterations = 0;
		demons.compute();
		ASSERT_EQ(demons.status(), Algorithm::Success) << levels;
		const auto* after = static_cast<const float*>(attached->displacementField().mem()->data());
		float worst = 0.0f;
		for (std::size_t i = 0; i < before.size(); ++i)
			worst = std::max(worst, std::abs(after[i] - before[i]));
		// Sending the field through a coarser grid and back would blend neighbours of 0 and 0.8
		// towards 0.4, far above this bound. With nothing to add, the levels must leave the detail
		// as it was.
		EXPECT_LT(worst, 1e-5f) << levels;
	}
}

TEST(DemonsImageRegistration, AFieldOnTheGridOfAMappedFixedImageStartsAtZero)
{
	// The fixed intensities are stored with a shift and scale; the new field takes the fixed grid,
	// while its displacements are millimetres, never mapped.
	const auto fixed = RegistrationShapes::blobImage(16);
	auto* stored = static_cast<float*>(fixed->get(0)->mem()->data());
	for (int i = 0; i < 16 * 16 * 16; ++i)
		stored[i] = (stored[i] + 1024.0f) * 2.0f;
	fixed->get(0)->setDirtyMem();
	// The mapping undoes the change above: an intensity of 100 is stored as (100 + 1024) * 2 =
	// 2248 and reads as 2248 / 2 - 1024 = 100. A field that inherited it would read a stored 0 as
	// -1024 mm.
	ASSERT_TRUE(fixed->get(0)->setShiftScale(1024.0, 2.0));
	const auto moving = RegistrationShapes::blobImage(16);
	// No iteration shows the starting field itself; five show that the run works from it.
	for (const int iterations : {0, 5})
	{
		DemonsImageRegistration demons(fixed.get(), moving.get(), false);
		demons.p_numLevels = 1;
		demons.p_iterations = iterations;
		demons.compute();
		ASSERT_EQ(demons.status(), Algorithm::Success) << iterations;
		for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(-4, -1.6, 0.8)})
			EXPECT_LT(demons.deformation()->displacement(p).norm(), 0.1) << iterations << ": identical images hardly move";
	}
}

TEST(DemonsImageRegistration, EveryRunTakesTheFieldAsItIsThen)
{
	const auto fixed = RegistrationShapes::blobImage(16);
	Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
	shifted(0, 3) = 1.0;
	const auto moving = RegistrationShapes::blobImage(16, shifted);
	ImageDescriptor grid(PixelType::Float, {16, 16, 16}, 3);
	grid.setSpacing({1, 1, 1}, true);

	// Attached: a field attached after the first run is the one the second run works on.
	auto first = std::make_shared<GlDenseDeformation>(grid);
	moving->setDeformation(first, -1);
	DemonsImageRegistration attached(fixed.get(), moving.get(), true);
	attached.p_numLevels = 1;
	attached.compute();
	ASSERT_EQ(attached.status(), Algorithm::Success);
	auto second = std::make_shared<GlDenseDeformation>(grid);
	moving->setDeformation(second, -1);
	// Keeps the result of the first run, to show that the second run no longer writes to this
	// field.
	const std::vector<float> firstField(static_cast<const float*>(first->displacementField().mem()->data()),
		static_cast<const float*>(first->displacementField().mem()->data()) + 3 * 16 * 16 * 16);
	attached.compute();
	ASSERT_EQ(attached.status(), Algorithm::Success);
	EXPECT_EQ(attached.deformation(), second);
	// The field was set with index -1 and is read back for frame 0.
	EXPECT_EQ(moving->deformation(0), second);
	// The second field started at zero, so an x displacement above 0.3 towards the true shift of 1
	// can only come from the second run.
	EXPECT_GT(second->displacement(Eigen::Vector3d(-4, -1.6, 0.8)).x(), 0.3) << "the second field was registered";
	EXPECT_TRUE(std::equal(firstField.begin(), firstField.end(), static_cast<const float*>(first->displacementField().mem()->data())))
		<< "the field no longer attached is left alone";

	// Not attached: every run starts from a new field.
	DemonsImageRegistration fresh(fixed.get(), moving.get(), false);
	fresh.p_numLevels = 1;
	fresh.compute();
	ASSERT_EQ(fresh.status(), Algorithm::Success);
	// Holding the first field keeps its memory in use. Otherwise the next run could allocate a new
	// field at the same address and the comparison of pointers would say nothing.
	const std::shared_ptr<GlDenseDeformation> found = fresh.deformation();
	// Without iterations the new field stays exactly zero, which allows the comparison without a
	// tolerance below; anything carried over from the first run would show.
	fresh.p_iterations = 0;
	fresh.compute();
	ASSERT_EQ(fresh.status(), Algorithm::Success);
	EXPECT_NE(fresh.deformation(), found);
	EXPECT_EQ(fresh.deformation()->displacement(Eigen::Vector3d(-4, -1.6, 0.8)), Eigen::Vector3d::Zero());
	EXPECT_GT(found->displacement(Eigen::Vector3d(-4, -1.6, 0.8)).x(), 0.3);
}

TEST(DemonsImageRegistration, RefusesASmoothingWidthThatIsNotFinite)
{
	const auto fixed = RegistrationShapes::blobImage(8);
	const auto moving = RegistrationShapes::blobImage(8);
	// Each pass makes one of the two widths infinite and leaves the other at its default, so each
	// is checked on its own.
	for (const bool update : {true, false})
	{
		DemonsImageRegistration demons(fixed.get(), moving.get(), false);
		(update ? demons.p_updateSigma : demons.p_fieldSigma) = std::numeric_limits<double>::infinity();
		Log::ScopedCapture capture;
		demons.compute();
		EXPECT_EQ(demons.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to register images: smoothing widths must be finite and not "
																	  "negative and the step must be positive"});
		EXPECT_FALSE(moving->deformation(0));
	}
}

TEST(DemonsImageRegistration, RefusesMoreIterationsThanItsProgressCanCount)
{
	const auto fixed = RegistrationShapes::blobImage(8);
	const auto moving = RegistrationShapes::blobImage(8);
	DemonsImageRegistration demons(fixed.get(), moving.get(), false);
	demons.p_numLevels = 2;
	// One level alone would fit: 2147483647 / 2 + 1 = 1073741824. On two levels the total is
	// 2147483648, one more than the largest int.
	demons.p_iterations = std::numeric_limits<int>::max() / 2 + 1;
	Log::ScopedCapture capture;
	demons.compute();
	EXPECT_EQ(demons.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to register images: 1073741824 iterations on each of 2 levels are too many"});
	EXPECT_FALSE(moving->deformation(0));
}

TEST(DemonsImageRegistration, RefusesAnAttachedFieldThatIsNotFinite)
{
	const auto fixed = RegistrationShapes::blobImage(16);
	const auto moving = RegistrationShapes::blobImage(16);
	ImageDescriptor grid(PixelType::Float, {16, 16, 16}, 3);
	grid.setSpacing({1, 1, 1}, true);
	auto attached = std::make_shared<GlDenseDeformation>(grid);
	auto* field = static_cast<float*>(attached->displacementField().mem()->data());
	// The x component of voxel (8, 8, 8): 8 * 256 + 8 * 16 + 8 = 2184, times 3 gives index 6552.
	// One such value is enough to refuse the field.
	field[3 * (8 * 16 * 16 + 8 * 16 + 8)] = std::numeric_limits<float>::quiet_NaN();
	attached->displacementField().setDirtyMem();
	moving->setDeformation(attached, -1);
	const std::vector<float> before(field, field + 3 * 16 * 16 * 16);
	DemonsImageRegistration demons(fixed.get(), moving.get(), true);
	// On one level the displacement is read straight from the field, at a position that is no number.
	demons.p_numLevels = 1;
	demons.p_iterations = 5;
	Log::ScopedCapture capture;
	demons.compute();
	EXPECT_EQ(demons.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to register images: the displacement field holds values that are not finite"});
	const auto* after = static_cast<const float*>(attached->displacementField().mem()->data());
	// NaN is unequal to itself, so the spoiled value needs its own test; all others must be
	// exactly as before.
	for (std::size_t i = 0; i < before.size(); ++i)
		ASSERT_TRUE(after[i] == before[i] || (std::isnan(after[i]) && std::isnan(before[i]))) << i;
}

TEST(DemonsImageRegistration, IntensitiesWhoseSquaresLeaveTheRangeOfFloatsFindTheSameField)
{
	Eigen::Matrix4d placed = Eigen::Matrix4d::Identity();
	placed.block<3, 1>(0, 3) = Eigen::Vector3d(1.0, -0.5, 0.5);
	// Runs a whole registration with both images multiplied by the same factor. The returned
	// shared pointer keeps the field alive after the images and the algorithm are gone.
	const auto fieldFor = [&](float scale) {
		const auto fixed = RegistrationShapes::blobImage(16);
		const auto moving = RegistrationShapes::blobImage(16, placed);
		for (SharedImageSet* set : {fixed.get(), moving.get()})
		{
			float* values = static_cast<float*>(set->get(0)->mem()->data());
			for (int i = 0; i < 16 * 16 * 16; ++i)
				values[i] *= scale;
			set->get(0)->setDirtyMem();
		}
		DemonsImageRegistration demons(fixed.get(), moving.get(), false);
		demons.p_numLevels = 2;
		demons.p_iterations = 10;
		demons.compute();
		// Non-fatal because the lambda returns a value; callers check the field before they use
		// it.
		EXPECT_EQ(demons.status(), Algorithm::Success) << scale;
		return demons.deformation();
	};
	const auto plain = fieldFor(1.0f);
	ASSERT_TRUE(plain);
	// Blob heights of up to 100: squares of 1e38 and beyond once scaled, or squares below the floor
	// of the forces (1e-12) and below the smallest float. Small ones come back to heights of 1 to 2,
	// where that floor weighs a little more than at 100.
	const struct
	{
		// Scaling both images alike must not change the displacements, so the tolerance is a
		// distance between two fields. The factor 3e36 takes a height of 100 to 3e38, just inside
		// the float range, while its square is far outside.
		float scale;
		double tolerance;
	} cases[] = {{1e17f, 1e-3}, {3e36f, 1e-3}, {1e-8f, 1e-2}, {1e-30f, 1e-2}};
	for (const auto& c : cases)
	{
		const auto scaled = fieldFor(c.scale);
		ASSERT_TRUE(scaled) << c.scale;
		for (const Eigen::Vector3d& p : {Eigen::Vector3d(-4, -1.6, 0.8), Eigen::Vector3d(3, 2, -1), Eigen::Vector3d(0, 0, 0)})
			EXPECT_LT((scaled->displacement(p) - plain->displacement(p)).norm(), c.tolerance) << c.scale << " at " << p.transpose();
	}
}

TEST(DemonsImageRegistration, AFlatImageRunsOnEveryLevel)
{
	// Two blobs on a plane one voxel thick; the moving ones lie 8 and −6 mm further on, beyond the
	// reach of the finest grid's forces.
	const auto plane = [](const Eigen::Vector2d& shift) {
		ImageDescriptor descriptor(PixelType::Float, 48, 48, 1);
		descriptor.setSpacing(Eigen::Vector3d::Ones(), true);
		auto memory = TypedImage<float>::create(descriptor);
		for (int y = 0; y < 48; ++y)
			for (int x = 0; x < 48; ++x)
			{
				const Eigen::Vector2d p = Eigen::Vector2d(x - 23.5, y - 23.5) - shift;
				memory->at(x, y, 0) = static_cast<float>(100.0 * std::exp(-(p - Eigen::Vector2d(-6, -2)).squaredNorm() / 24.0) +
														  60.0 * std::exp(-(p - Eigen::Vector2d(8, 6)).squaredNorm() / 16.0));
			}
		auto set = std::make_unique<SharedImageSet>();
		set->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(memory))));
		return set;
	};
	// The shift is 10 long, as 64 + 36 = 100, and the bound below allows an error of 0.5.
	const Eigen::Vector3d shift(8.0, -6.0, 0.0);
	const auto fixed = plane(Eigen::Vector2d::Zero());
	const auto moving = plane(shift.head<2>());
	DemonsImageRegistration demons(fixed.get(), moving.get(), false);
	// The coarser levels have to find most of the shift. They must also cope with the single
	// slice, which cannot be made any thinner.
	demons.p_numLevels = 3;
	demons.compute();
	ASSERT_EQ(demons.status(), Algorithm::Success);
	// Both points are voxel centres next to a blob's peak, (17, 21) and (31, 29), where the images
	// have structure to follow.
	for (const Eigen::Vector3d& p : {Eigen::Vector3d(-6.5, -2.5, 0), Eigen::Vector3d(7.5, 5.5, 0)})
		EXPECT_LT((demons.deformation()->displacement(p) - shift).norm(), 0.5) << p.transpose();
}

TEST(DemonsImageRegistration, ACancelAtItsLastReportLeavesTheField)
{
	// Three iterations report steps 0 to 2; step 3 comes after the last, before the field is written.
	const auto fixed = RegistrationShapes::blobImage(16);
	const auto moving = RegistrationShapes::blobImage(16);
	DemonsImageRegistration demons(fixed.get(), moving.get(), false);
	demons.p_numLevels = 1;
	demons.p_iterations = 3;
	// Cancels at the closing step 3, when all iterations are done. Only a check between the last
	// iteration and the writing of the result can still stop the field from being attached.
	TestProgress progress(3, "Demons registration");
	demons.setProgress(&progress);
	demons.compute();
	EXPECT_TRUE(progress.canceled());
	EXPECT_EQ(demons.status(), Algorithm::Failed);
	// The status is the same as for a failure; this flag tells a cancel apart from one.
	EXPECT_TRUE(demons.canceled());
	EXPECT_FALSE(moving->deformation(0));
}

TEST(DemonsImageRegistration, AMovingSetMovedByAReceiverOfItsProgressGetsNoField)
{
	// The field found compares the moving images where the run found them: moved, they would be
	// read elsewhere.
	const auto fixed = RegistrationShapes::blobImage(16);
	const auto moving = RegistrationShapes::blobImage(16);
	Eigen::Matrix4d put = Eigen::Matrix4d::Identity();
	put(0, 3) = 6.0;
	DemonsImageRegistration demons(fixed.get(), moving.get(), false);
	demons.p_numLevels = 1;
	demons.p_iterations = 3;
	// Moves the set by 6 mm after the first iteration, while the run still relies on the placement
	// it started with.
	HostAtStep host("Demons registration", 1, [&moving, &put] { moving->setMatrix(put); });
	demons.setProgress(&host);
	Log::ScopedCapture capture;
	demons.compute();
	EXPECT_EQ(demons.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to register images: the moving image set was moved during the registration; it is left where it is"});
	EXPECT_FALSE(moving->deformation(0));
	// The placement given by the callback stays: the run neither puts the old one back nor
	// attaches its field.
	EXPECT_EQ(moving->matrixToWorld(), put);
}

TEST(DemonsImageRegistration, AnImageSetDeletedByAReceiverOfItsProgressFailsTheRun)
{
	for (const bool fixedGoes : {true, false})
	{
		std::unique_ptr<SharedImageSet> fixed = RegistrationShapes::blobImage(24);
		std::unique_ptr<SharedImageSet> moving = RegistrationShapes::blobImage(24);
		// A reference to the owning pointer, so that the callback destroys the chosen set itself
		// and leaves the other for the checks.
		std::unique_ptr<SharedImageSet>& goes = fixedGoes ? fixed : moving;
		DemonsImageRegistration demons(fixed.get(), moving.get(), false);
		demons.p_numLevels = 2;
		demons.p_iterations = 3;
		// With three iterations on each of two levels, work is still to come at step 2, and the
		// algorithm has only raw pointers to the sets.
		HostAtStep host("Demons registration", 2, [&goes] { goes.reset(); });
		demons.setProgress(&host);
		Log::ScopedCapture capture;
		demons.compute();
		EXPECT_EQ(demons.status(), Algorithm::Failed) << fixedGoes;
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{std::string("Failed to register images: the ") +
																	  (fixedGoes ? "fixed" : "moving") + " image set was deleted during the registration"});
		// Null in the pass that deletes the moving set; in the other pass the surviving set must
		// not have received a field.
		if (moving)
		{
			EXPECT_FALSE(moving->deformation(0)) << fixedGoes;
		}
	}
}
}
}
