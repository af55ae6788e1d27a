#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/reg/DISAFeaturesAlgorithm.h"
#include "host/reg/DemonsImageRegistration.h"
#include "host/reg/LinearImageRegistration.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"

#include <gtest/gtest.h>

#include <omp.h>
#include <unistd.h>

#include <functional>

namespace Kestrion
{
namespace
{
/// A float image of 2^24 voxels (64 MB) in one column, valued by voxel index.
std::unique_ptr<SharedImageSet> column()
{
	auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(1, 1, 1 << 24), 1));
	auto* memory = dynamic_cast<TypedImage<float>*>(image->mem());
	if (!memory)
		_exit(2);
	for (std::uint64_t i = 0; i < memory->size(); ++i)
		(*memory)[i] = static_cast<float>(i % 97);
	auto set = std::make_unique<SharedImageSet>();
	set->add(image);
	return set;
}

/// Runs `algorithm` on two such images with `spareMB` to spare, enough for the copies of the
/// images but not for the work on them: exits 0 when it fails cleanly with `error` alone.
[[noreturn]] void runWithLittleMemoryLeft(const std::function<std::unique_ptr<Algorithm>(SharedImageSet&, SharedImageSet&)>& make,
	std::uint64_t spareMB, const std::string& error)
{
	const auto fixed = column(), moving = column();
	std::unique_ptr<Algorithm> algorithm = make(*fixed, *moving);
	// One thread: the others' heaps would make the memory taken vary from run to run.
	omp_set_num_threads(1);
	Testing::capAddressSpace(spareMB << 20);
	Log::ScopedCapture capture;
	algorithm->compute();
	_exit(algorithm->status() == Algorithm::Failed && capture.texts(Log::Error) == std::vector<std::string>{error} ? 0 : 1);
}

/// Compares two such images with 96 MB to spare, less than their copies need: exits 0 when the
/// comparison fails cleanly.
[[noreturn]] void compareWithLittleMemoryLeft()
{
	const auto fixed = column(), moving = column();
	LinearImageRegistration registration(fixed.get(), moving.get());
	Testing::capAddressSpace(std::uint64_t(96) << 20);
	Log::ScopedCapture capture;
	const std::optional<double> cost = registration.evaluate();
	_exit(!cost && capture.texts(Log::Error) == std::vector<std::string>{"Failed to compare images: out of memory"} ? 0 : 1);
}
}

TEST(ImageRegistrationDeathTest, WorkingCopiesTooLargeForTheMemoryLeftFailInsteadOfThrowing)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const auto descriptors = [](SharedImageSet& fixed, SharedImageSet&) -> std::unique_ptr<Algorithm> {
		return std::make_unique<DISAFeaturesAlgorithm>(&fixed);
	};
	const auto demons = [](SharedImageSet& fixed, SharedImageSet& moving) -> std::unique_ptr<Algorithm> {
		return std::make_unique<DemonsImageRegistration>(&fixed, &moving, false);
	};
	const auto linear = [](SharedImageSet& fixed, SharedImageSet& moving) -> std::unique_ptr<Algorithm> {
		return std::make_unique<LinearImageRegistration>(&fixed, &moving);
	};
	EXPECT_EXIT(runWithLittleMemoryLeft(descriptors, 96, "Failed to compute descriptors: out of memory"), ::testing::ExitedWithCode(0), "");
	// The demons' field and its copies take 600 MB before the levels' work begins.
	EXPECT_EXIT(runWithLittleMemoryLeft(demons, 640, "Failed to register images: out of memory"), ::testing::ExitedWithCode(0), "");
	EXPECT_EXIT(runWithLittleMemoryLeft(linear, 96, "Failed to register images: out of memory"), ::testing::ExitedWithCode(0), "");
	EXPECT_EXIT(compareWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}
}
