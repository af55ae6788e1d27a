#include "ImageMathFixtures.h"

#include "anatomy/imagemath/ModuleExpressions.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Kestrion;
using namespace Kestrion::ImageMath;
using namespace Kestrion::ImageMath::Expressions;
using Testing::imageOf;
using Testing::rowOf;

namespace
{
const double sumNaN = std::numeric_limits<double>::quiet_NaN();

Eigen::VectorXd centreOfMass(const SharedImage& image)
{
	return sum(combineChannels(makeCoordinates(image, CoordinateType::World), 1.0) * broadcastChannel(ConstImageLeaf(image), 4));
}

Eigen::VectorXd thresholded(const SharedImage& image, double threshold)
{
	return sum(combineChannels(makeCoordinates(image, CoordinateType::World), 1.0) *
			   broadcastChannel(ConstImageLeaf(image) > threshold, 4));
}

Eigen::Matrix4d translation(double x, double y, double z)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
	return m;
}

/// Σ p · v and Σ p² · v over an X×Y×Z image of one channel, p its voxels' world positions and 1,
/// with every voxel's term in long double, and the sums of the terms' magnitudes.
struct ExactMoments
{
	/// x, y, z, 1, then x², y², z².
	long double sums[7] = {};
	long double magnitudes[7] = {};

	ExactMoments(const std::vector<double>& values, int X, int Y, int Z, const Eigen::Matrix4d& toWorld)
	{
		for (int z = 0; z < Z; ++z)
			for (int y = 0; y < Y; ++y)
				for (int x = 0; x < X; ++x)
				{
					const long double v = values[(static_cast<std::size_t>(z) * Y + y) * X + x];
					for (int c = 0; c < 4; ++c)
					{
						const long double p = c == 3 ? 1.0L
													 : static_cast<long double>(toWorld(c, 0)) * x + static_cast<long double>(toWorld(c, 1)) * y +
														   static_cast<long double>(toWorld(c, 2)) * z + static_cast<long double>(toWorld(c, 3));
						add(c, p * v);
						if (c < 3)
							add(4 + c, p * p * v);
					}
				}
	}
	/// Whether got[k] lies within 1e-14 of the magnitudes of its terms from the exact sum number
	/// first + k, for every k.
	testing::AssertionResult near(const Eigen::VectorXd& got, int first) const
	{
		for (int k = 0; k < got.size(); ++k)
			if (!(std::fabs(static_cast<long double>(got[k]) - sums[first + k]) <= 1e-14L * magnitudes[first + k]))
				return testing::AssertionFailure() << "sum " << first + k << ": " << got[k] << " vs " << static_cast<double>(sums[first + k]);
		return testing::AssertionSuccess();
	}

private:
	void add(int k, long double term)
	{
		sums[k] += term;
		magnitudes[k] += std::fabs(term);
	}
};
}

TEST(ImageMathSum, CentreOfMassWeighsWorldCoordinatesByIntensity)
{
	const auto voxel = rowOf<float>({2.0});
	voxel->setMatrixToWorld(translation(1, 2, 3));
	EXPECT_EQ(centreOfMass(*voxel), Eigen::Vector4d(2, 4, 6, 2));

	// Two voxels of 1 mm at x = −0.5 and +0.5 around the origin.
	const auto pair = rowOf<unsigned short>({1.0, 3.0});
	const Eigen::VectorXd weighted = centreOfMass(*pair);
	EXPECT_EQ(weighted, Eigen::Vector4d(1.0, 0, 0, 4.0));
}

TEST(ImageMathSum, AThresholdCountsVoxelsStrictlyAboveIt)
{
	const auto row = rowOf<float>({1.0, 2.0, 3.0, static_cast<float>(sumNaN)});
	const Eigen::VectorXd sums = thresholded(*row, 2.0);
	// Only x = +0.5 (value 3) passes: voxel centres lie at −1.5, −0.5, 0.5, 1.5.
	EXPECT_EQ(sums, Eigen::Vector4d(0.5, 0, 0, 1));
	// Without a threshold the NaN voxel spoils every channel.
	const Eigen::VectorXd spoilt = centreOfMass(*row);
	for (int c = 0; c < 4; ++c)
		EXPECT_TRUE(std::isnan(spoilt[c]));
}

TEST(ImageMathSum, InfiniteValuesSumAsTheirTermsDo)
{
	const double inf = std::numeric_limits<double>::infinity();
	// Each voxel's term is its coordinate times its value: infinite where the coordinate is not
	// 0, NaN where it is; the mass is the infinity itself.
	const auto row = rowOf<float>({1.0, 2.0, 3.0, inf});
	const Eigen::VectorXd sums = centreOfMass(*row);
	EXPECT_EQ(sums[0], inf);
	EXPECT_TRUE(std::isnan(sums[1]));
	EXPECT_EQ(sums[3], inf);
	const auto negative = rowOf<double>({-inf, 1.0});
	EXPECT_EQ(centreOfMass(*negative)[0], inf);
	EXPECT_EQ(centreOfMass(*negative)[3], -inf);
	// Past a row's first block, on a row below the centre.
	auto wide = imageOf<float>(300, 2, 1, 1, std::vector<double>(600, 1.0));
	dynamic_cast<TypedImage<float>&>(*wide->mem())[256] = std::numeric_limits<float>::infinity();
	const Eigen::VectorXd wideSums = centreOfMass(*wide);
	EXPECT_EQ(wideSums[0], inf);
	EXPECT_EQ(wideSums[1], -inf);
	EXPECT_EQ(wideSums[3], inf);
	// A threshold turns the infinity into a count of 1.
	EXPECT_EQ(thresholded(*row, 2.0), Eigen::Vector4d(1.5 + 0.5, 0, 0, 2));
}

TEST(ImageMathSum, ElementsAreReadExactlyWhateverTheirType)
{
	const auto wide = rowOf<unsigned int>({4294967295.0});
	EXPECT_EQ(centreOfMass(*wide)[3], 4294967295.0);
	const auto bytes = rowOf<char>({-5.0});
	EXPECT_EQ(centreOfMass(*bytes)[3], -5.0);
	const auto mapped = rowOf<short>({10.0});
	mapped->setShiftScale(1.0, 2.0);
	EXPECT_EQ(centreOfMass(*mapped)[3], 4.0);
}

TEST(ImageMathSum, EmptyGridsGiveZerosAndBadOperandsAnEmptyResult)
{
	Log::ScopedCapture capture;
	// No voxels: one zero per channel (the operand is never read).
	SharedImage empty(ImageDescriptor(PixelType::Float, 0, 4, 4, 1));
	EXPECT_EQ(centreOfMass(empty), Eigen::Vector4d::Zero());

	SharedImage halfFloat(ImageDescriptor(PixelType::HalfFloat, 2, 1, 1, 1));
	EXPECT_EQ(centreOfMass(halfFloat).size(), 0);
	SharedImage foreign(ImageDescriptor(static_cast<PixelType>(5127), 2, 1, 1, 1));
	EXPECT_EQ(centreOfMass(foreign).size(), 0);
	EXPECT_EQ(capture.texts(Log::Error).back(), "Failed to sum an image expression: pixel type 5127 has no CPU path");
}

TEST(ImageMathSum, OneThreadAndManyAgree)
{
	std::vector<double> values;
	for (int i = 0; i < 9 * 7 * 11; ++i)
		values.push_back(std::fmod(i * 0.37, 5.0));
	const auto image = imageOf<float>(9, 7, 11, 1, values);
	image->setMatrixToWorld(translation(10, -4, 2));
	const int threads = omp_get_max_threads();
	omp_set_num_threads(1);
	const Eigen::VectorXd single = centreOfMass(*image);
	omp_set_num_threads(std::max(threads, 4));
	const Eigen::VectorXd many = centreOfMass(*image);
	omp_set_num_threads(threads);
	EXPECT_TRUE(single.isApprox(many, 1e-12)) << single.transpose() << " vs " << many.transpose();
	double total = 0.0;
	for (double v : values)
		total += static_cast<float>(v);
	EXPECT_NEAR(single[3], total, 1e-9 * total);
}

TEST(ImageMathSum, SumsAreTheSameToTheLastBitWhateverTheThreads)
{
	// A volume of several pieces of work, values of many magnitudes: the partial sums of the
	// pieces must be added in one order however the pieces fall to the threads.
	std::vector<double> values;
	for (int i = 0; i < 64 * 64 * 64; ++i)
		values.push_back(std::fmod(i * 0.7071, 1000.0) + 1e-3 * (i % 97));
	const auto image = imageOf<float>(64, 64, 64, 1, values);
	image->setMatrixToWorld(translation(-30.5, 12.25, 7));
	const int threads = omp_get_max_threads();
	omp_set_num_threads(1);
	const Eigen::VectorXd single = centreOfMass(*image);
	for (const int t : {2, 3, 5, 8})
	{
		omp_set_num_threads(t);
		for (int run = 0; run < 3; ++run)
		{
			const Eigen::VectorXd many = centreOfMass(*image);
			for (int c = 0; c < 4; ++c)
				EXPECT_EQ(std::memcmp(&single[c], &many[c], sizeof(double)), 0)
					<< t << " threads, channel " << c << ": " << single[c] << " vs " << many[c];
		}
	}
	omp_set_num_threads(threads);
}

TEST(ImageMathSum, RowsOfEveryLengthAndLayoutSumAsVoxelByVoxel)
{
	// Rows longer than the blocks the sums work in, a stored intensity mapping, a threshold, the
	// second moments and a view of one channel of a three-channel field, against the plain sums
	// over every voxel.
	const int X = 600;
	const int Y = 3;
	const int Z = 2;
	std::vector<double> values;
	std::vector<double> field;
	for (int i = 0; i < X * Y * Z; ++i)
	{
		values.push_back(std::fmod(i * 0.731, 7.0) - 1.0);
		for (int c = 0; c < 3; ++c)
			field.push_back(std::sin(i * 0.1 + c));
	}
	const auto image = imageOf<short>(X, Y, Z, 1);
	for (std::size_t i = 0; i < values.size(); ++i)
		values[i] = std::round(values[i] * 100.0);
	auto& memory = dynamic_cast<TypedImage<short>&>(*image->mem());
	for (std::size_t i = 0; i < values.size(); ++i)
		memory[i] = static_cast<short>(values[i]);
	image->setShiftScale(3.0, 0.5);  // intensity = stored / 0.5 − 3
	image->setSpacing(Eigen::Vector3d(0.7, 1.1, 2.0), true);
	image->setMatrixToWorld(translation(-40, 12, 5));
	const auto vectors = imageOf<float>(X, Y, Z, 3, field);
	vectors->setSpacing(Eigen::Vector3d(0.7, 1.1, 2.0), true);
	vectors->setMatrixToWorld(translation(-40, 12, 5));

	Eigen::Vector4d centre = Eigen::Vector4d::Zero();
	Eigen::Vector4d above = Eigen::Vector4d::Zero();
	Eigen::Vector3d squares = Eigen::Vector3d::Zero();
	Eigen::Vector3d cross = Eigen::Vector3d::Zero();
	Eigen::Vector4d weighted = Eigen::Vector4d::Zero();
	const ImageDescriptorWorld grid = image->descriptorWorld();
	for (int z = 0; z < Z; ++z)
		for (int y = 0; y < Y; ++y)
			for (int x = 0; x < X; ++x)
			{
				const std::uint64_t i = grid.index(x, y, z);
				const double v = values[i] / 0.5 - 3.0;
				const Eigen::Vector4d p = grid.pixelToWorldMatrix() * Eigen::Vector4d(x, y, z, 1);
				centre += v * p;
				if (v > 100.0)
					above += p;
				squares += v * p.head<3>().cwiseProduct(p.head<3>());
				cross += v * p.head<3>().cwiseProduct(Eigen::Vector3d(p.y(), p.z(), p.x()));
				weighted += v * static_cast<float>(field[3 * i + 1]) * p;
			}
	const auto coordinates = makeCoordinates(*image, CoordinateType::World);
	const auto near = [](const Eigen::VectorXd& got, const auto& expected) {
		return got.size() == expected.size() && (got - expected).norm() <= 1e-9 * std::max(1.0, expected.norm());
	};
	EXPECT_TRUE(near(centreOfMass(*image), centre)) << centreOfMass(*image).transpose() << " vs " << centre.transpose();
	EXPECT_TRUE(near(thresholded(*image, 100.0), above)) << thresholded(*image, 100.0).transpose() << " vs " << above.transpose();
	const MomentS1 s1 = (coordinates * coordinates) * broadcastChannel(ImageLeaf(*image), 3);
	EXPECT_TRUE(near(sum(s1), squares)) << sum(s1).transpose() << " vs " << squares.transpose();
	const MomentS2 s2 = (coordinates * channelView(coordinates, {1, 2, 0})) * broadcastChannel(ImageLeaf(*image), 3);
	EXPECT_TRUE(near(sum(s2), cross)) << sum(s2).transpose() << " vs " << cross.transpose();
	const MomentT t1 = (broadcastChannel(channelView(ImageLeaf(*vectors), {1}), 4) * combineChannels(coordinates, 1.0)) *
					   broadcastChannel(ImageLeaf(*image), 4);
	EXPECT_TRUE(near(sum(t1), weighted)) << sum(t1).transpose() << " vs " << weighted.transpose();
}

TEST(ImageMathSum, MomentsOfADisplacementFieldWeighted)
{
	// A 2×2×1 field of 1 mm voxels around the world origin, weight 1 everywhere.
	const auto weight = imageOf<float>(2, 2, 1, 1, {1, 1, 1, 1});
	const auto field = imageOf<float>(2, 2, 1, 3, {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0});
	const auto coordinates = makeCoordinates(*field, CoordinateType::World);
	const MomentS0 s0 = combineChannels(coordinates, 1.0) * broadcastChannel(ImageLeaf(*weight), 4);
	EXPECT_EQ(sum(s0), Eigen::Vector4d(0, 0, 0, 4));
	const MomentS1 s1 = (coordinates * coordinates) * broadcastChannel(ImageLeaf(*weight), 3);
	EXPECT_EQ(sum(s1), Eigen::Vector3d(1, 1, 0));
	const MomentS2 s2 = (coordinates * channelView(coordinates, {1, 2, 0})) * broadcastChannel(ImageLeaf(*weight), 3);
	EXPECT_EQ(sum(s2), Eigen::Vector3d(0, 0, 0));
	// u_0 = 1, 2, 3, 4 at (x, y) = (−.5, −.5), (.5, −.5), (−.5, .5), (.5, .5).
	const MomentT t0 = (broadcastChannel(channelView(ImageLeaf(*field), {0}), 4) * combineChannels(coordinates, 1.0)) *
					   broadcastChannel(ImageLeaf(*weight), 4);
	EXPECT_EQ(sum(t0), Eigen::Vector4d(1, 2, 0, 10));
}

TEST(ImageMathSum, CoordinateTypes)
{
	auto image = imageOf<float>(5, 6, 7, 1);
	image->setSpacing(Eigen::Vector3d(2, 2, 3), true);
	image->setMatrixToWorld(translation(1, 1, 1));
	const auto at = [&](CoordinateType type, int x, int y, int z) {
		const auto typed = makeCoordinates(*image, type).toTyped<float>();
		return Eigen::Vector4d(typed.evalAt({x, y, z, 0, 0}), typed.evalAt({x, y, z, 1, 0}), typed.evalAt({x, y, z, 2, 0}),
			typed.evalAt({x, y, z, 3, 0}));
	};
	EXPECT_EQ(at(CoordinateType::VoxelIndex, 4, 5, 6), Eigen::Vector4d(4, 5, 6, 1));
	EXPECT_EQ(at(CoordinateType::ScaledVoxelCentre, 0, 1, 2), Eigen::Vector4d(1, 3, 7.5, 1));
	const Eigen::Vector3d image3 = image->descriptor().pixelToImage(Eigen::Vector3d(1, 2, 3));
	EXPECT_TRUE(at(CoordinateType::Image, 1, 2, 3).head<3>().isApprox(image3));
	EXPECT_TRUE(at(CoordinateType::World, 1, 2, 3).head<3>().isApprox(image3 + Eigen::Vector3d::Ones()));
	EXPECT_EQ(at(CoordinateType::World, 1, 2, 3)[3], 1.0);

	const auto homogeneous = combineChannels(makeCoordinates(*image, CoordinateType::VoxelIndex), 1.0).toTyped<float>();
	EXPECT_EQ(homogeneous.evalAt({4, 5, 6, 3, 3}), 1.0);
	EXPECT_EQ(homogeneous.evalAt({4, 5, 6, 1, 1}), 5.0);
}

TEST(ImageMathSum, PartialSumsKeepDoublePrecisionOnAdversarialFloats)
{
	// Values whose partial sums need far more than a float's 24 bits: 2^24 next to ones (a float
	// sum drops every one), large values of both signs that cancel, and fractions; rows longer
	// than the sums' blocks. The reference is every voxel's term in long double.
	const int X = 700;
	const int Y = 5;
	const int Z = 3;
	std::vector<double> values;
	for (int i = 0; i < X * Y * Z; ++i)
	{
		const int x = i % X;
		if (x % 3 == 0)
			values.push_back(x % 6 == 0 ? 16777216.0 : -16777216.0);
		else if (x % 3 == 1)
			values.push_back(1.0);
		else
			values.push_back(static_cast<float>(0.1 * (i % 11) + 1e-3));
	}
	const auto image = imageOf<float>(X, Y, Z, 1, values);
	image->setSpacing(Eigen::Vector3d(0.37, 1.3, 2.1), true);
	image->setMatrixToWorld(translation(123.25, -7.5, 40.125));
	const ExactMoments exact(values, X, Y, Z, image->descriptorWorld().pixelToWorldMatrix());
	const Eigen::VectorXd sums = centreOfMass(*image);
	ASSERT_EQ(sums.size(), 4);
	EXPECT_TRUE(exact.near(sums, 0));
}

TEST(ImageMathSum, WorkSplitAcrossSlicesAndRowsSumsAsVoxelByVoxel)
{
	// Slices larger than a thread's share of work are split, here inside a row and inside the only
	// row; small slices go to a thread several at a time; rows shorter than a vector group. Every
	// voxel's first and second moments are compared in long double, at one thread and at several.
	struct Grid
	{
		int x, y, z;
	};
	for (const Grid g : {Grid{331, 251, 2}, Grid{70001, 1, 2}, Grid{17, 3, 5}, Grid{1, 1, 9}, Grid{5, 40, 700}})
	{
		std::vector<double> values(static_cast<std::size_t>(g.x) * g.y * g.z);
		for (std::size_t i = 0; i < values.size(); ++i)
			values[i] = static_cast<float>(std::fmod(static_cast<double>(i) * 0.6180339887, 3.0) - 1.0);
		const auto image = imageOf<float>(g.x, g.y, g.z, 1, values);
		image->setSpacing(Eigen::Vector3d(0.5, 1.25, 3.0), true);
		image->setMatrixToWorld(translation(30, -20, 7));
		const ExactMoments exact(values, g.x, g.y, g.z, image->descriptorWorld().pixelToWorldMatrix());
		const auto coordinates = makeCoordinates(*image, CoordinateType::World);
		const int threads = omp_get_max_threads();
		for (const int t : {1, std::max(threads, 4)})
		{
			omp_set_num_threads(t);
			const Eigen::VectorXd sums = centreOfMass(*image);
			const Eigen::VectorXd second = sum((coordinates * coordinates) * broadcastChannel(ImageLeaf(*image), 3));
			omp_set_num_threads(threads);
			ASSERT_EQ(sums.size(), 4);
			ASSERT_EQ(second.size(), 3);
			EXPECT_TRUE(exact.near(sums, 0)) << g.x << "x" << g.y << "x" << g.z << " at " << t << " threads";
			EXPECT_TRUE(exact.near(second, 4)) << g.x << "x" << g.y << "x" << g.z << " at " << t << " threads";
		}
	}
}
