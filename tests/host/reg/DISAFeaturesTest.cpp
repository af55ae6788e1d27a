/*
 * Computes descriptors for small synthetic blob volumes and checks their values and how a run
 * ends. Most tests put images into the algorithm by raw pointer, run compute() and then look at
 * the status, the output and the logged errors. Some change or delete the image set from a
 * progress callback in the middle of a run, or cancel it at a chosen step. A run that does not
 * succeed must hand out no output.
 */
#include "host/lib/data/OwningDataList.h"
#include "host/lib/image/FloatVolume.h"
#include "host/reg/DISAFeaturesAlgorithm.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "tests/support/RegistrationShapes.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
FloatVolume featuresOf(const SharedImageSet& images)
{
	DISAFeaturesAlgorithm features(&images);
	features.compute();
	// Only a non-fatal check is possible here, since the fatal ones of GoogleTest need a function
	// returning void.
	EXPECT_EQ(features.status(), Algorithm::Success);
	std::unique_ptr<SharedImageSet> out = features.takeOutput().extractFirstImage();
	// Returned by value, so the features outlive the image set they were read from.
	return *FloatVolume::fromImage(*out->get(0));
}

TEST(DISAFeatures, SixBoundedFeaturesThatIgnoreTheIntensityMapping)
{
	const auto images = RegistrationShapes::blobImage(20);
	const FloatVolume f = featuresOf(*images);
	ASSERT_EQ(f.channels, DISAFeaturesAlgorithm::featureCount);
	ASSERT_EQ(f.dims, Eigen::Vector3i(20, 20, 20));
	for (std::int64_t v = 0; v < f.voxels(); ++v)
	{
		float largest = 0.0f;
		for (int c = 0; c < 6; ++c)
		{
			EXPECT_GE(f.at(v, c), 0.0f);
			largest = std::max(largest, f.at(v, c));
		}
		// The features are scaled voxel by voxel: whatever the contrast, the strongest of the six
		// is 1.
		ASSERT_FLOAT_EQ(largest, 1.0f) << v;
	}
	// Another modality showing the same structure: an inverted, rescaled copy.
	const auto other = RegistrationShapes::blobImage(20);
	float* values = static_cast<float*>(other->get(0)->mem()->data());
	for (int i = 0; i < 20 * 20 * 20; ++i)
		values[i] = 500.0f - 3.0f * values[i];
	// The values were written straight through the memory pointer, so the image has to be told
	// that they changed.
	other->get(0)->setDirtyMem();
	const FloatVolume g = featuresOf(*other);
	for (std::size_t i = 0; i < f.values.size(); ++i)
		ASSERT_NEAR(f.values[i], g.values[i], 1e-3) << i;
}

TEST(DISAFeatures, RefusesWhatItCannotDescribe)
{
	Log::ScopedCapture capture;
	SharedImageSet empty;
	DISAFeaturesAlgorithm none(&empty);
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::MissingInput);
	const auto images = RegistrationShapes::blobImage(8);
	// One bad value among 512 is enough to refuse the frame.
	static_cast<float*>(images->get(0)->mem()->data())[5] = std::nanf("");
	images->get(0)->setDirtyMem();
	DISAFeaturesAlgorithm notFinite(images.get());
	notFinite.compute();
	EXPECT_EQ(notFinite.status(), Algorithm::Failed);
	EXPECT_TRUE(notFinite.takeOutput().empty());
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"Failed to compute descriptors: no image",
		"Failed to compute descriptors: frame 0 holds values that are not finite"}));
}

TEST(DISAFeatures, IntensitiesWhoseSquaresLeaveTheRangeOfFloatsGiveTheSameFeatures)
{
	const FloatVolume plain = featuresOf(*RegistrationShapes::blobImage(12));
	// Blob heights of up to 100: squared differences of 1e38 and beyond once scaled, or below the
	// floor of the patch variances (1e-12) and below the smallest float.
	for (const float scale : {1e17f, -3e36f, 1e-8f, -1e-30f})
	{
		const auto images = RegistrationShapes::blobImage(12);
		float* values = static_cast<float*>(images->get(0)->mem()->data());
		// With heights of 100, the factor 1e17 gives 1e19 and a square of 1e38, close to the float
		// limit of about 3.4e38. The factor -3e36 gives -3e38, which still fits while its square
		// does not. At the other end, 1e-30 leads to squares near 1e-56, which a float turns into
		// 0.
		for (int i = 0; i < 12 * 12 * 12; ++i)
			values[i] *= scale;
		images->get(0)->setDirtyMem();
		const FloatVolume scaled = featuresOf(*images);
		for (std::size_t i = 0; i < plain.values.size(); ++i)
			ASSERT_NEAR(scaled.values[i], plain.values[i], 1e-5) << scale << " at " << i;
	}
}

TEST(DISAFeatures, EveryFrameTheRunStartedWithIsDescribed)
{
	// Frames told apart by their size; a receiver of the progress takes the first out after it
	// was described.
	std::unique_ptr<SharedImageSet> images = RegistrationShapes::blobImage(12);
	images->add(RegistrationShapes::blobImage(10)->getShared(0));
	images->add(RegistrationShapes::blobImage(8)->getShared(0));
	DISAFeaturesAlgorithm features(images.get());
	// Step 1 is reported once frame 0 is done, so the removal shifts the remaining frames to
	// indices 0 and 1 in the middle of the run. A loop over the live set would skip one of them.
	HostAtStep host("Computing descriptors", 1, [&images] { images->remove(0); });
	features.setProgress(&host);
	features.compute();
	ASSERT_EQ(images->size(), 2);
	ASSERT_EQ(features.status(), Algorithm::Success);
	std::unique_ptr<SharedImageSet> out = features.takeOutput().extractFirstImage();
	ASSERT_TRUE(out);
	ASSERT_EQ(out->size(), 3);
	// The sizes 12, 10 and 8 show that all three frames were described, in their first order.
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(out->get(i)->descriptor().dimensions(), Eigen::Vector3i::Constant(12 - 2 * i)) << i;
}

TEST(DISAFeatures, ImagesDeletedByAReceiverOfItsProgressFailTheRun)
{
	std::unique_ptr<SharedImageSet> images = RegistrationShapes::blobImage(12);
	// The same frame is added twice so that work is still left when step 1 is reported.
	images->add(images->getShared(0));
	DISAFeaturesAlgorithm features(images.get());
	// Destroys the set while the algorithm refers to it by raw pointer; the run has to notice
	// before it touches the images again.
	HostAtStep host("Computing descriptors", 1, [&images] { images.reset(); });
	features.setProgress(&host);
	Log::ScopedCapture capture;
	features.compute();
	EXPECT_FALSE(images);
	EXPECT_EQ(features.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to compute descriptors: the images were deleted while they were described"});
	EXPECT_TRUE(features.takeOutput().empty());
}

TEST(DISAFeatures, ACancelEndsTheRunWithoutOutput)
{
	// Two frames report steps 0 and 1; step 2 comes after the last, before the output is kept.
	std::unique_ptr<SharedImageSet> images = RegistrationShapes::blobImage(10);
	images->add(images->getShared(0));
	for (const int step : {0, 1, 2})
	{
		DISAFeaturesAlgorithm features(images.get());
		TestProgress progress(step, "Computing descriptors");
		features.setProgress(&progress);
		Log::ScopedCapture capture;
		features.compute();
		EXPECT_TRUE(progress.canceled()) << step;
		EXPECT_EQ(features.status(), Algorithm::Failed) << step;
		EXPECT_TRUE(features.canceled()) << step;
		EXPECT_TRUE(features.takeOutput().empty()) << step;
		// Asks for messages of every level: a cancel is the user's choice and is not logged as a
		// failure.
		EXPECT_TRUE(capture.texts().empty()) << step;
		// A cancelled run must still close the progress task it opened.
		EXPECT_EQ(progress.openTasks(), 0);

		// Without a cancel the same run goes through and clears the flag.
		TestProgress watching;
		// The same object runs again, which shows that no state of the cancelled run stays behind.
		features.setProgress(&watching);
		features.compute();
		EXPECT_EQ(features.status(), Algorithm::Success);
		EXPECT_FALSE(features.canceled());
		EXPECT_EQ(features.takeOutput().size(), 1);
	}
	EXPECT_EQ(images->size(), 2);
}
}
}
