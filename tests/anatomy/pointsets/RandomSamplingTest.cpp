/*
 * Checks the drawing of distinct random indices and the sampling of labelled voxels that builds on
 * it. The index tests pin down both the set and the number of draws taken from the generator,
 * because later draws depend on it. The sampler turns a density into a count, draws that many
 * indices among the labelled voxels and returns their world positions. Small images built by a
 * helper cover labels, density limits and repeatability, and a child process with capped memory
 * covers a large volume.
 */
#include "anatomy/pointsets/RandomIndices.h"
#include "anatomy/pointsets/RandomLabelCoords.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "host/core/RandomGenerator.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/TypedImage.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Kestrion;
using AnatomyPluginUtils::getRandomIndices;

TEST(GetRandomIndices, DrawsMinOfNAndKDistinctIndices)
{
	struct Case
	{
		int n;
		int k;
		std::size_t size;
		// Whether the call advances the generator.
		bool draws;
	};
	// 10/5 inserts into an empty set, 10/6 erases from the full one; k ≥ n and empty cases draw nothing.
	for (const Case& c : {Case{0, 3, 0, false}, Case{4, 4, 4, false}, Case{4, 9, 4, false}, Case{100, 1, 1, true},
						  Case{10, 5, 5, true}, Case{10, 6, 6, true}, Case{5, 0, 0, false}, Case{5, -2, 0, false},
						  Case{-3, 2, 0, false}, Case{1000, 999, 999, true}})
	{
		Random::Generator generator(7);
		const std::set<int> indices = getRandomIndices(c.n, c.k, generator);
		EXPECT_EQ(indices.size(), c.size) << c.n << "/" << c.k;
		if (!indices.empty())
		{
			EXPECT_GE(*indices.begin(), 0);
			EXPECT_LT(*indices.rbegin(), c.n);
		}
		// A fresh generator with the same seed yields the same next value only if the call took no
		// draws.
		Random::Generator untouched(7);
		EXPECT_EQ(generator.next() != untouched.next(), c.draws) << c.n << "/" << c.k << ": draws taken";
	}

	Random::Generator a(3);
	Random::Generator b(3);
	EXPECT_EQ(getRandomIndices(50, 20, a), getRandomIndices(50, 20, b)) << "a seed decides the draw";
}

TEST(GetRandomIndices, InsertsUpToHalfOfTheIndicesAndErasesBeyondHalf)
{
	// The same draws replayed by hand: 2k = n still inserts into an empty set, 2k = n + 2 erases
	// from the full one. Which rule runs decides the set and every later draw of the generator.
	const auto replay = [](int n, int k, bool erase, Random::Generator& generator) {
		std::set<int> indices;
		if (erase)
			for (int i = 0; i < n; ++i)
				indices.insert(i);
		// A repeated index leaves the size unchanged and costs another draw, so the number of
		// draws varies with the seed.
		while (static_cast<int>(indices.size()) != k)
		{
			// Both bounds are inclusive, hence n - 1.
			const int drawn = static_cast<int>(generator.getUniformInteger<unsigned int>(0u, static_cast<unsigned int>(n - 1)));
			if (erase)
				indices.erase(drawn);
			else
				indices.insert(drawn);
		}
		return indices;
	};
	struct Case
	{
		int n;
		int k;
		bool erase;
	};
	// At 10/5 both rules stop after five distinct draws and leave complementary sets, so only the
	// set tells them apart. At 10/6 erasing stops after four distinct draws and inserting after
	// six.
	for (const Case& c : {Case{10, 5, false}, Case{10, 6, true}, Case{2, 1, false}, Case{3, 2, true}, Case{40, 20, false}})
	{
		for (std::uint64_t seed = 1; seed <= 5; ++seed)
		{
			Random::Generator drawn(seed);
			Random::Generator replayed(seed);
			EXPECT_EQ(getRandomIndices(c.n, c.k, drawn), replay(c.n, c.k, c.erase, replayed)) << c.n << "/" << c.k << " seed " << seed;
			EXPECT_EQ(drawn.next(), replayed.next()) << c.n << "/" << c.k << ": as many draws as the rule takes";
		}
	}
}

namespace
{
/// A 1 mm image of unsigned bytes whose `channel` is 1 at the listed voxels.
std::unique_ptr<SharedImage> labelImage(const Eigen::Vector3i& dims, int channels, int channel, const std::vector<Eigen::Vector3i>& labelled)
{
	ImageDescriptor descriptor(PixelType::UnsignedByte, dims, channels);
	descriptor.setSpacing(Eigen::Vector3d::Ones(), true);
	auto image = std::make_unique<SharedImage>(descriptor);
	// The cast holds because the descriptor above asks for unsigned bytes. Only listed voxels are
	// written, so the tests rely on the others reading as unlabelled.
	auto* typed = static_cast<TypedImage<unsigned char>*>(image->mem());
	for (const auto& v : labelled)
		typed->at(v.x(), v.y(), v.z(), channel) = 1;
	return image;
}
}

TEST(GetRandomLabelCoords, SamplesLabelledVoxelsByDensity)
{
	const Eigen::Vector3i unused = Eigen::Vector3i::Zero();
	EXPECT_TRUE(AnatomyPluginUtils::getRandomLabelCoords(*labelImage({4, 4, 4}, 2, 1, {}), unused, 0.001).empty());
	// The label channel is the second one: a value in channel 0 is no label.
	EXPECT_TRUE(AnatomyPluginUtils::getRandomLabelCoords(*labelImage({4, 4, 4}, 2, 0, {{1, 1, 1}}), unused, 1.0).empty());

	// The image is centred on its origin: voxel (3, 0, 1) of 4 x 3 x 2 lies at (3 - 1.5, 0 - 1, 1
	// - 0.5), and the shift by 100 gives (101.5, -1, 0.5).
	auto one = labelImage({4, 3, 2}, 2, 1, {{3, 0, 1}});
	one->setMatrixToWorld(Eigen::Affine3d(Eigen::Translation3d(100, 0, 0)).matrix());
	const auto points = AnatomyPluginUtils::getRandomLabelCoords(*one, unused, 1e-9);
	ASSERT_EQ(points.size(), 1u) << "one labelled voxel is always drawn";
	EXPECT_TRUE(points[0].isApprox(one->descriptorWorld().pixelToWorldMatrix().topLeftCorner<3, 4>() * Eigen::Vector4d(3, 0, 1, 1)));
	EXPECT_TRUE(points[0].isApprox(Eigen::Vector3d(101.5, -1, 0.5)));

	// A one-channel label map holds its labels in channel 0 (never read past the voxel).
	EXPECT_EQ(AnatomyPluginUtils::getRandomLabelCoords(*labelImage({4, 4, 4}, 1, 0, {{2, 2, 2}}), unused, 0.001).size(), 1u);

	std::vector<Eigen::Vector3i> many;
	for (int z = 0; z < 20; ++z)
		for (int y = 0; y < 40; ++y)
			for (int x = 0; x < 25; ++x)
				many.emplace_back(x, y, z);
	// 25 x 40 x 20 voxels of 1 mm³ make 20 000 mm³. The density counts points per mm³, so 0.001
	// asks for 20 and 5.0 for 100 000, which is cut to the 20 000 voxels there are.
	const auto big = labelImage({25, 40, 20}, 2, 1, many);
	const auto sample = AnatomyPluginUtils::getRandomLabelCoords(*big, unused, 0.001);
	EXPECT_EQ(sample.size(), 20u) << "20 000 mm³ at one point per cm³";
	EXPECT_EQ(sample, AnatomyPluginUtils::getRandomLabelCoords(*big, unused, 0.001)) << "the same image gives the same sample";
	EXPECT_EQ(AnatomyPluginUtils::getRandomLabelCoords(*big, unused, 5.0).size(), many.size()) << "at most every voxel";
	// The count for -1e300 is far outside the range of an int, so it has to be limited before it
	// is converted.
	for (const double density : {0.0, -1.0, -1e300})
		EXPECT_EQ(AnatomyPluginUtils::getRandomLabelCoords(*big, unused, density).size(), 1u) << "at least one point at " << density;

	Log::ScopedCapture capture;
	EXPECT_TRUE(AnatomyPluginUtils::getRandomLabelCoords(*big, unused, std::nan("")).empty());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to sample label coordinates: the density is not finite"});
	EXPECT_EQ(capture.records().back().category, "") << "the utilities log without a category";
}

TEST(GetRandomLabelCoords, FloatLabelsAreComparedInSinglePrecision)
{
	ImageDescriptor descriptor(PixelType::Float, Eigen::Vector3i(3, 1, 1), 2);
	SharedImage image(descriptor);
	auto* typed = static_cast<TypedImage<float>*>(image.mem());
	// The threshold of 0.5 is exclusive: exactly 0.5 is no label, the next value just above it is,
	// and a negative one is not.
	typed->at(0, 0, 0, 1) = 0.5f;
	typed->at(1, 0, 0, 1) = 0.50001f;
	typed->at(2, 0, 0, 1) = -3.0f;
	const auto points = AnatomyPluginUtils::getRandomLabelCoords(image, Eigen::Vector3i::Zero(), 1.0);
	ASSERT_EQ(points.size(), 1u);
	EXPECT_EQ(points[0], Eigen::Vector3d(0, 0, 0)) << "the middle voxel of three";
}

namespace
{
/// A fully labelled volume of 256³ voxels sampled with 64 MB to spare: the sample is 16 777 points,
/// while a list of all 16.8 million labelled voxels would take 200 MB.
void sampleWithLittleMemoryLeft()
{
	ImageDescriptor descriptor(PixelType::UnsignedByte, Eigen::Vector3i(256, 256, 256), 1);
	descriptor.setSpacing(Eigen::Vector3d::Ones(), true);
	SharedImage image(descriptor);
	MemImage* memory = image.mem();
	if (!memory)
		_exit(2);
	// The image is filled before the cap is set, so the memory left over is for the sampling
	// alone.
	std::memset(memory->data(), 1, memory->byteSize());
	Testing::capAddressSpace(std::uint64_t(64) << 20);
	const auto points = AnatomyPluginUtils::getRandomLabelCoords(image, Eigen::Vector3i::Zero(), 0.001);
	// 256³ is 16 777 216, and a thousandth of that is cut to 16 777. Exit code 1 means a wrong
	// count and 2 an image without memory; _exit ends the process without running destructors.
	_exit(points.size() == 16777 ? 0 : 1);
}
}

TEST(GetRandomLabelCoordsDeathTest, ASparseSampleOfALargeLabelNeedsNoListOfEveryLabelledVoxel)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// This style runs the test binary anew for the child, so it does not inherit the state of
	// other threads. The cap applies to the child and not to the tests that follow.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(sampleWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}

TEST(GetRandomLabelCoords, DrawsTheSeededIndicesAmongTheLabelledVoxelsInVoxelOrder)
{
	// Voxel order has x running fastest, then y, then z. The gaps in the pattern make a voxel's
	// place among the labelled ones differ from its place in the image, so mixing up the two would
	// show.
	std::vector<Eigen::Vector3i> labelled;
	for (int z = 0; z < 6; ++z)
		for (int y = 0; y < 7; ++y)
			for (int x = 0; x < 9; ++x)
				if ((x * 7 + y * 3 + z * 5) % 4 != 0)
					labelled.emplace_back(x, y, z);
	const auto image = labelImage({9, 7, 6}, 2, 1, labelled);
	const int n = static_cast<int>(labelled.size());
	// With 1 mm voxels the count is n times the density: 0.05 and 0.3 insert indices, 0.7 erases
	// them, and 2.0 asks for more than n and gets all.
	for (const double density : {0.05, 0.3, 0.7, 2.0})
	{
		const int k = std::max(1, static_cast<int>(n * density));
		// The seed must match the one the sampler uses, or the expected points differ.
		Random::Generator generator(11);
		std::vector<Eigen::Vector3d> expected;
		for (int i : getRandomIndices(n, k, generator))
			expected.push_back(image->descriptorWorld().pixelToWorldMatrix().topLeftCorner<3, 4>() * labelled[i].cast<double>().homogeneous());
		const auto points = AnatomyPluginUtils::getRandomLabelCoords(*image, Eigen::Vector3i::Zero(), density);
		ASSERT_EQ(points.size(), expected.size()) << density;
		for (std::size_t i = 0; i < points.size(); ++i)
			EXPECT_TRUE(points[i].isApprox(expected[i])) << density << " point " << i;
	}
}
