/*
 * Tests a single image: elements created on first use, the two inverse placement matrices, deep
 * copies, and a descriptor that stays equal to the descriptor of the elements. The last three
 * tests let threads change one image while others assign to it or copy it. They compare
 * descriptors only after joining the writers or on a private copy, so the check itself does not
 * race.
 */
#include "ImageFixtures.h"

#include "tests/support/LogCapture.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Kestrion;
using Testing::apply;
using Testing::fixtureDescriptor;
using Testing::fixturePlacement;

namespace
{
// Calling this creates the elements if the image has none yet. A null memory image must be ruled
// out beforehand, and elements of another type make the cast throw std::bad_cast.
TypedImage<float>& floats(SharedImage& image)
{
	return dynamic_cast<TypedImage<float>&>(*image.mem());
}
}

TEST(SharedImage, MemoryIsCreatedZeroFilledOnFirstUse)
{
	SharedImage image(fixtureDescriptor());
	EXPECT_FALSE(image.hasMem());
	const std::shared_ptr<MemImage> mem = image.sharedMem();
	ASSERT_NE(mem, nullptr);
	EXPECT_TRUE(image.hasMem());
	EXPECT_EQ(image.mem(), mem.get());
	EXPECT_EQ(std::as_const(image).sharedMem().get(), mem.get());
	EXPECT_EQ(mem->descriptor(), image.descriptor());
	// The last voxel and last channel of the 4×3×2 two-channel fixture, so the zero fill has to
	// reach the end.
	EXPECT_EQ(floats(image).at(3, 2, 1, 1), 0.0f);
	EXPECT_FALSE(image.hasGl());
}

TEST(SharedImage, AnImageTooLargeToAllocateGivesNullMemory)
{
	// 4096·4096·2048 is 34359738368 voxels, twice the limit named in the message.
	SharedImage image(ImageDescriptor(PixelType::Float, 4096, 4096, 2048, 1));
	Log::ScopedCapture capture;
	EXPECT_EQ(image.sharedMem(), nullptr);
	EXPECT_EQ(image.mem(), nullptr);
	EXPECT_FALSE(image.syncMem());
	EXPECT_FALSE(image.hasMem());
	// A failure is not remembered: sharedMem, mem and syncMem each try again and log one error,
	// while hasMem only looks.
	EXPECT_EQ(capture.texts(Log::Error).size(), 3u);
	EXPECT_EQ(capture.texts(Log::Error).front(), "Refused to allocate an image: 4096x4096x2048 voxels exceed the limit of 17179869184 voxels");
}

TEST(SharedImage, ConcurrentFirstUseCreatesOneMemoryImage)
{
	SharedImage image(fixtureDescriptor());
	// Each thread writes a slot of its own, so the vector needs no lock; the slots are read after
	// the joins.
	std::vector<const MemImage*> seen(8, nullptr);
	std::vector<std::thread> threads;
	for (std::size_t i = 0; i < seen.size(); ++i)
		threads.emplace_back([&, i] { seen[i] = image.sharedMem().get(); });
	for (std::thread& t : threads)
		t.join();
	for (const MemImage* mem : seen)
		EXPECT_EQ(mem, image.mem());
}

TEST(SharedImage, MatrixIsWorldToImageAndBothViewsStayInverse)
{
	SharedImage image(fixtureDescriptor());
	ASSERT_TRUE(image.setMatrixToWorld(fixturePlacement()));
	// The matrix passed in is kept exactly and only its inverse is computed, hence the tolerance
	// on the next check. After setMatrix below the roles are swapped.
	EXPECT_EQ(image.matrixToWorld(), fixturePlacement());
	EXPECT_TRUE((image.matrix() * fixturePlacement()).isApprox(Eigen::Matrix4d::Identity(), 1e-12));
	EXPECT_EQ(image.matrix(), image.matrixFromWorld());
	EXPECT_EQ(image.descriptorWorld().matrixToWorld(), image.matrixToWorld());

	// The world position of voxel (3, 2, 1) reads the same through every route.
	const Eigen::Vector3d world = apply(fixturePlacement(), {0.75, 1.25, 1.5});
	// pixelToWorldMatrix takes voxel indices, with whole numbers at the voxel centres, whereas
	// matrix() leads to millimetres from the image centre. Both must agree on the same point.
	EXPECT_LT((apply(image.descriptorWorld().pixelToWorldMatrix(), {3, 2, 1}) - world).norm(), 1e-12);
	EXPECT_LT((apply(image.matrix(), world) - Eigen::Vector3d(0.75, 1.25, 1.5)).norm(), 1e-12);

	const Eigen::Matrix4d worldToImage = fixturePlacement().inverse();
	ASSERT_TRUE(image.setMatrix(worldToImage));
	EXPECT_EQ(image.matrix(), worldToImage);
	EXPECT_TRUE((image.matrixToWorld() * image.matrix()).isApprox(Eigen::Matrix4d::Identity(), 1e-12));
	ASSERT_TRUE(image.setMatrixFromWorld(Eigen::Matrix4d::Identity()));
	EXPECT_EQ(image.matrixToWorld(), Eigen::Matrix4d::Identity());

	Log::ScopedCapture capture;
	EXPECT_FALSE(image.setMatrix(Eigen::Matrix4d::Zero()));
	EXPECT_EQ(image.matrixToWorld(), Eigen::Matrix4d::Identity());
	EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
}

TEST(SharedImage, SpacingAndMappingReachTheMemoryImage)
{
	SharedImage image(fixtureDescriptor());
	// Creates the elements first, so that there is a second descriptor the setters have to keep in
	// step.
	image.sharedMem();
	ASSERT_TRUE(image.setSpacing(Eigen::Vector3d(1, 2, 3), true));
	ASSERT_TRUE(image.setShiftScale(10.0, 0.5));
	EXPECT_EQ(image.mem()->descriptor(), image.descriptor());
	// The extent is voxel count times spacing: 4·1, 3·2 and 2·3.
	EXPECT_EQ(image.descriptor().extent(), Eigen::Vector3d(4, 6, 6));

	Log::ScopedCapture capture;
	// One zero among the three spacings is enough for a refusal, and a refused value must reach
	// neither descriptor.
	EXPECT_FALSE(image.setSpacing(Eigen::Vector3d(1, 0, 3), true));
	EXPECT_FALSE(image.setShiftScale(0.0, 0.0));
	EXPECT_EQ(image.descriptor().spacing(), Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(image.mem()->descriptor(), image.descriptor());
}

TEST(SharedImage, ClonesAreDeep)
{
	SharedImage image(fixtureDescriptor());
	image.setMatrixToWorld(fixturePlacement());
	floats(image).at(1, 2, 1, 0) = 5.0f;

	for (CloneOptions options : {CloneOptions::None, CloneOptions::MemoryOnly})
	{
		std::unique_ptr<SharedImage> copy = image.clone(options);
		ASSERT_NE(copy, nullptr);
		EXPECT_EQ(copy->descriptor(), image.descriptor());
		EXPECT_EQ(copy->matrixToWorld(), image.matrixToWorld());
		EXPECT_EQ(copy->matrix(), image.matrix());
		EXPECT_NE(copy->mem(), image.mem());
		EXPECT_EQ(floats(*copy).at(1, 2, 1, 0), 5.0f);

		floats(*copy).at(1, 2, 1, 0) = -1.0f;
		copy->setMatrixToWorld(Eigen::Matrix4d::Identity());
		copy->setSpacing(Eigen::Vector3d(9, 9, 9), true);
		EXPECT_EQ(floats(image).at(1, 2, 1, 0), 5.0f);
		EXPECT_EQ(image.matrixToWorld(), fixturePlacement());
		EXPECT_EQ(image.descriptor(), fixtureDescriptor());
	}

	// An image whose memory was never created copies lazily and reads the same zeros.
	SharedImage lazy(fixtureDescriptor());
	std::unique_ptr<SharedImage> lazyCopy = lazy.clone();
	// Copying must not create the source's elements as a side effect.
	EXPECT_FALSE(lazy.hasMem());
	EXPECT_EQ(floats(*lazyCopy).at(0, 0, 0, 0), 0.0f);
}

TEST(SharedImage, AssignReplacesTheElementsAndKeepsThePlacement)
{
	SharedImage image(fixtureDescriptor());
	image.setMatrixToWorld(fixturePlacement());
	const std::uint64_t before = image.memModificationCount();

	// Differs from the fixture in type, size and channel count, so a descriptor that was only
	// partly taken over would be noticed.
	ImageDescriptor padded(PixelType::UnsignedByte, 6, 5, 4, 1);
	padded.setSpacing(Eigen::Vector3d(0.5, 1.25, 3.0), true);
	std::shared_ptr<MemImage> memory = MemImage::create(padded);
	ASSERT_TRUE(image.assign(memory));
	EXPECT_EQ(image.descriptor(), padded);
	EXPECT_EQ(image.sharedMem(), memory);
	EXPECT_EQ(image.matrixToWorld(), fixturePlacement());
	EXPECT_EQ(image.memModificationCount(), before + 1);

	image.setDirtyMem();
	EXPECT_EQ(image.memModificationCount(), before + 2);

	Log::ScopedCapture capture;
	EXPECT_FALSE(image.assign(nullptr));
	EXPECT_EQ(image.sharedMem(), memory);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"SharedImage::assign: no memory image given"});
}

TEST(SharedImage, ConstructionFromMemoryTakesItsDescriptor)
{
	std::unique_ptr<MemImage> memory = MemImage::create(fixtureDescriptor());
	// Remembered before the move, to show that the image adopts this very object instead of
	// copying it.
	const MemImage* raw = memory.get();
	SharedImage image(std::move(memory));
	EXPECT_EQ(image.descriptor(), fixtureDescriptor());
	EXPECT_EQ(image.mem(), raw);

	Log::ScopedCapture capture;
	// The braces matter: with parentheses this line would declare a function. A null pointer
	// yields an image without voxels and one logged error.
	SharedImage empty{std::shared_ptr<MemImage>()};
	EXPECT_EQ(empty.descriptor().numberOfVoxels(), 0u);
	EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
}

TEST(SharedImage, TextureToWorldMatchesTheDescriptor)
{
	SharedImage image(fixtureDescriptor());
	image.setMatrixToWorld(fixturePlacement());
	EXPECT_EQ(image.textureToWorldMatrix(), image.descriptorWorld().textureToWorldMatrix());
	// Texture coordinates run from 0 to 1, so 0.5 is the image centre. The rotation leaves that
	// point fixed, and it lands on the translation (10, -20, 5).
	EXPECT_LT((apply(image.textureToWorldMatrix(), {0.5, 0.5, 0.5}) - Eigen::Vector3d(10, -20, 5)).norm(), 1e-12);
}

TEST(SharedImage, AssignmentsFromSeveralThreadsLeaveADescriptorThatFitsTheElements)
{
	// Each thread assigns elements of its own layout; whichever comes last, the descriptor must
	// be that of the elements the image holds.
	SharedImage image(fixtureDescriptor());
	const std::vector<std::shared_ptr<MemImage>> memories = {MemImage::create(ImageDescriptor(PixelType::Float, 2, 2, 1, 1)),
		MemImage::create(ImageDescriptor(PixelType::UnsignedByte, 3, 3, 3, 1))};
	int mismatches = 0;
	for (int round = 0; round < 200 && mismatches == 0; ++round)
	{
		std::atomic<int> ready{0};
		std::vector<std::thread> threads;
		for (const std::shared_ptr<MemImage>& memory : memories)
			threads.emplace_back([&, memory] {
				// Both threads spin until the other has arrived, so that their assignments overlap
				// as closely as possible. Without this the first could finish before the second
				// starts.
				++ready;
				while (ready.load() < 2)
				{
				}
				image.assign(memory);
			});
		for (std::thread& thread : threads)
			thread.join();
		// Both writers are joined, so the two reads cannot straddle an assignment; a mismatch was
		// left behind by the assignments themselves.
		mismatches += !(image.descriptor() == image.sharedMem()->descriptor());
	}
	EXPECT_EQ(mismatches, 0);
}

TEST(SharedImage, ACopyMadeWhileAnotherThreadAssignsHasADescriptorThatFitsItsElements)
{
	SharedImage image(fixtureDescriptor());
	const std::vector<std::shared_ptr<MemImage>> memories = {MemImage::create(ImageDescriptor(PixelType::Float, 2, 2, 1, 1)),
		MemImage::create(ImageDescriptor(PixelType::UnsignedByte, 3, 3, 3, 1))};
	image.assign(memories[0]);
	std::atomic<bool> done{false};
	std::atomic<int> assigned{0};
	std::thread assigning([&] {
		// The counter rises after the assignment in each pass, so a value above 0 means that at
		// least one has finished.
		for (int i = 0; !done.load(); ++i, ++assigned)
			image.assign(memories[i % 2]);
	});
	// Without this wait all copies could be made before the other thread has begun.
	while (assigned.load() == 0)
	{
	}
	int mismatches = 0;
	for (int round = 0; round < 2000 && mismatches == 0; ++round)
	{
		// If clone took descriptor and elements in separate steps, an assignment in between could
		// pair the descriptor of 2×2×1 floats with 3×3×3 bytes.
		const std::unique_ptr<SharedImage> copy = image.clone();
		mismatches += !(copy->descriptor() == copy->sharedMem()->descriptor());
	}
	// Must come before the join, because the assigning thread loops until it sees the flag.
	done = true;
	assigning.join();
	EXPECT_EQ(mismatches, 0);
}

TEST(SharedImage, ACopyMadeWhileAnotherThreadSetsSpacingAndMappingHasADescriptorThatFitsItsElements)
{
	SharedImage image(fixtureDescriptor());
	ASSERT_NE(image.mem(), nullptr);
	std::atomic<bool> done{false};
	std::atomic<int> set{0};
	std::thread setting([&] {
		for (int i = 0; !done.load(); ++i, ++set)
		{
			// Even passes set spacing 1 with shift 0 and scale 1, odd ones spacing 2 with shift 1
			// and scale 2. A copy may fall between the two setters and mix the passes; what counts
			// is that its descriptor and its elements show the same mix.
			image.setSpacing(Eigen::Vector3d::Constant(1.0 + i % 2), true);
			image.setShiftScale(i % 2, 1.0 + i % 2);
		}
	});
	while (set.load() == 0)
	{
	}
	int mismatches = 0;
	for (int round = 0; round < 20000 && mismatches == 0; ++round)
	{
		const std::unique_ptr<SharedImage> copy = image.clone();
		mismatches += !(copy->descriptor() == copy->sharedMem()->descriptor());
	}
	done = true;
	setting.join();
	EXPECT_EQ(mismatches, 0);
}
