#include "tests/support/HostAtStep.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "host/seg/ConnectedComponentsAlgorithm.h"
#include "tests/host/seg/SegFixtures.h"
#include "tests/support/MemoryCap.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

using namespace Kestrion;
using namespace Kestrion::SegFixtures;

namespace
{
/// Two blobs on a 6 × 3 × 3 grid: a 2 × 1 × 1 rod at the low x end and a 3 × 1 × 1 rod at the
/// high x end, plus one voxel touching the rod's end only along an edge (diagonally).
double blobs(int x, int y, int z)
{
	if (y == 1 && z == 1)
		return x < 2 ? 5.0 : x > 2 ? 7.0 : 0.0;
	return x == 0 && y == 0 && z == 0 ? 3.0 : 0.0;
}

template <typename T>
std::vector<T> run(const SharedImageSet& images, int mode, bool diagonal, float threshold = 0.5f)
{
	ConnectedComponentsAlgorithm algorithm(&images);
	algorithm.mode = mode;
	algorithm.diagonal = diagonal;
	algorithm.threshold = threshold;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	const auto out = algorithm.takeOutput().extractFirstImage();
	EXPECT_EQ(out->size(), images.size());
	EXPECT_TRUE(out->get(0)->descriptorWorld().isApprox(images.get(0)->descriptorWorld(),
		ImageDescriptorWorld::CompareDimensions | ImageDescriptorWorld::CompareSpacing | ImageDescriptorWorld::CompareMatrix));
	return valuesOf<T>(*out);
}
}

TEST(ConnectedComponents, NumbersComponentsBySizeAcrossFacesOrAlsoAcrossEdges)
{
	Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
	placement.topRightCorner<3, 1>() << 4, 5, 6;
	const auto images = volume<float>({6, 3, 3}, blobs, placement, Eigen::Vector3d(0.5, 1, 2));
	const auto index = [](int x, int y, int z) { return static_cast<std::size_t>((z * 3 + y) * 6 + x); };

	const auto faces = run<unsigned>(*images, ConnectedComponentsAlgorithm::AllComponents, false);
	EXPECT_EQ(faces[index(3, 1, 1)], 1u);
	EXPECT_EQ(faces[index(0, 1, 1)], 2u);
	EXPECT_EQ(faces[index(0, 0, 0)], 3u);
	EXPECT_EQ(faces[index(2, 1, 1)], 0u);
	EXPECT_EQ(std::count(faces.begin(), faces.end(), 0u), 54 - 6);

	// Across edges the corner voxel joins the short rod, which then ties with the long one and,
	// reached first, comes first.
	const auto edges = run<unsigned>(*images, ConnectedComponentsAlgorithm::AllComponents, true);
	EXPECT_EQ(edges[index(0, 0, 0)], 1u);
	EXPECT_EQ(edges[index(1, 1, 1)], 1u);
	EXPECT_EQ(edges[index(5, 1, 1)], 2u);

	const auto largest = run<unsigned char>(*images, ConnectedComponentsAlgorithm::LargestComponent, false);
	EXPECT_EQ(std::count(largest.begin(), largest.end(), 1), 3);
	EXPECT_EQ(largest[index(4, 1, 1)], 1);
	// The threshold applies to the intensities: only the long rod is above 6.
	const auto bright = run<unsigned char>(*images, ConnectedComponentsAlgorithm::LargestComponent, false, 6.0f);
	EXPECT_EQ(bright, largest);
	const auto none = run<unsigned char>(*images, ConnectedComponentsAlgorithm::LargestComponent, false, 100.0f);
	EXPECT_EQ(std::count(none.begin(), none.end(), 0), 54);
}

TEST(ConnectedComponents, RefusesSeveralChannelsUnknownModesAndAThresholdThatIsNoNumber)
{
	SharedImageSet pairs;
	pairs.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 3, 3, 3, 2)));
	const auto single = volume({3, 3, 3}, [](int, int, int) { return 1; });
	SharedImageSet empty;
	struct Case
	{
		const SharedImageSet* images;
		int mode;
		float threshold;
	};
	const Case cases[] = {{&pairs, 1, 0.5f}, {single.get(), 2, 0.5f}, {&empty, 1, 0.5f}, {nullptr, 1, 0.5f}, {single.get(), 1, std::nanf("")}};
	for (const auto& [images, mode, threshold] : cases)
	{
		Log::ScopedCapture capture;
		ConnectedComponentsAlgorithm algorithm(images);
		algorithm.mode = mode;
		algorithm.threshold = threshold;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
		EXPECT_TRUE(algorithm.takeOutput().empty());
	}
}

// A cancel is the user's choice, not a failure: no error line, no output, the images as they were.
TEST(ConnectedComponents, ACancelFailsWithoutOutputOrErrorLine)
{
	const std::unique_ptr<SharedImageSet> images = volume({6, 3, 3}, blobs);
	const std::vector<unsigned char> before = valuesOf(*images);
	TestProgress progress(0);
	ConnectedComponentsAlgorithm algorithm(images.get());
	algorithm.setProgress(&progress);
	Log::ScopedCapture capture;
	algorithm.compute();
	EXPECT_TRUE(progress.canceled());
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_TRUE(algorithm.canceled());
	EXPECT_TRUE(algorithm.takeOutput().empty());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
	EXPECT_EQ(progress.openTasks(), 0);
	EXPECT_EQ(valuesOf(*images), before);

	algorithm.setProgress(nullptr);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_FALSE(algorithm.canceled());
}

TEST(ConnectedComponents, ImagesDeletedWhileTheirComponentsAreFoundFailTheRun)
{
	// A host that handles events while the first frame is labelled deletes the set.
	std::unique_ptr<SharedImageSet> images = volume({6, 3, 3}, blobs);
	images->add(images->get(0)->clone(CloneOptions::MemoryOnly));
	HostAtStep host("Finding connected components", 3, [&] { images.reset(); });
	Log::ScopedCapture capture;
	ConnectedComponentsAlgorithm algorithm(images.get());
	algorithm.setProgress(&host);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_TRUE(algorithm.takeOutput().empty());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to find connected components: the images were deleted"});
	// Deleted before a run, they are missing, not read.
	Log::ScopedCapture again;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	EXPECT_EQ(again.texts(Log::Error), std::vector<std::string>{"Failed to find connected components: no images"});
}

TEST(ConnectedComponents, FramesTakenOutWhileTheFirstIsLabelledAreStillLabelled)
{
	// A host that handles events while the first frame is labelled takes the second one out: the
	// run labels the frames the set held when it started.
	std::unique_ptr<SharedImageSet> images = volume({6, 3, 3}, blobs);
	images->add(images->get(0)->clone(CloneOptions::MemoryOnly));
	const std::vector<unsigned int> expected = run<unsigned int>(*images, ConnectedComponentsAlgorithm::AllComponents, false);
	HostAtStep host("Finding connected components", 3, [&] { images->remove(1); });
	ConnectedComponentsAlgorithm algorithm(images.get());
	algorithm.setProgress(&host);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	const auto out = algorithm.takeOutput().extractFirstImage();
	ASSERT_EQ(out->size(), 2);
	for (int f = 0; f < 2; ++f)
	{
		const auto& memory = dynamic_cast<const TypedImage<unsigned int>&>(*out->get(f)->mem());
		EXPECT_EQ(std::vector<unsigned int>(memory.pointer(), memory.pointer() + memory.size()), expected) << "frame " << f;
	}
}

namespace
{
/// A mask of 2^28 voxels whose labelling needs a gigabyte, with half of that left: exits 0 when
/// the run fails cleanly for want of memory.
[[noreturn]] void labelWithLittleMemoryLeft()
{
	const int slices = 1 << 28;
	auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, Eigen::Vector3i(1, 1, slices), 1));
	auto* memory = dynamic_cast<TypedImage<unsigned char>*>(image->mem());
	if (!memory)
		_exit(2);
	(*memory)[7] = 1;
	SharedImageSet mask;
	mask.add(image);
	Testing::capAddressSpace(std::uint64_t(512) << 20);
	Log::ScopedCapture capture;
	ConnectedComponentsAlgorithm algorithm(&mask);
	algorithm.mode = ConnectedComponentsAlgorithm::LargestComponent;
	algorithm.compute();
	const std::vector<std::string> errors{"Failed to find connected components: out of memory"};
	_exit(algorithm.status() == Algorithm::Failed && capture.texts(Log::Error) == errors && algorithm.takeOutput().empty() ? 0 : 1);
}
}

TEST(ConnectedComponentsDeathTest, AFrameTooLargeToLabelFailsInsteadOfThrowing)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(labelWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}
