#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/reg/DISAFeaturesAlgorithm.h"
#include "host/reg/DemonsImageRegistration.h"
#include "host/reg/LinearImageRegistration.h"
#include "host/reg/VolumeBasedMeshRegistrationAlgorithm.h"
#include "host/lib/mesh/Mesh.h"
#include "tests/support/RegistrationShapes.h"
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

namespace
{
/// Registers two spheres of 10 mm on a grid of 0.05 mm without a memory limit (a billion nodes,
/// 29 GB) with 256 MB to spare: exits 0 when the run fails cleanly.
[[noreturn]] void registerMeshesWithLittleMemoryLeft()
{
	const std::unique_ptr<Mesh> fixed = RegistrationShapes::icosphere(10.0, 2);
	const std::unique_ptr<Mesh> moving = RegistrationShapes::icosphere(10.0, 2, Eigen::Vector3d(1, 0, 0));
	const std::vector<Eigen::Vector3d> before = moving->vertices();
	VolumeBasedMeshRegistrationAlgorithm registration;
	registration.p_spacing = 0.05;
	registration.setFixed(fixed.get());
	registration.setMoving(moving.get());
	omp_set_num_threads(1);
	Testing::capAddressSpace(std::uint64_t(256) << 20);
	Log::ScopedCapture capture;
	registration.compute();
	_exit(registration.status() == Algorithm::Failed && moving->vertices() == before &&
				capture.texts(Log::Error) == std::vector<std::string>{"Failed to register meshes: out of memory"}
			? 0
			: 1);
}
}

TEST(MeshRegistrationDeathTest, AGridTooLargeForTheMemoryLeftFailsInsteadOfThrowing)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(registerMeshesWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}
}
