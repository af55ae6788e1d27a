/*
 * Checks how a voxel grid is laid around the keypoints of a structure: its size, its placement,
 * and the answer when no grid can be made. The tests build small structures with known corners,
 * pass them to `boundingImageDescriptorWorld` and compare the descriptor with values worked out by
 * hand. A result without a grid comes in two kinds, told apart by the captured log: nothing to
 * bound is silent, while a bad argument logs one error.
 */
#include "anatomy/processing/BoundingGrid.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;
using AnatomyPlugin::ContentType;

namespace
{
/// A structure whose keypoints span the box [lo, hi] (two opposite corners).
std::unique_ptr<GenericAnatomicalStructure> spanning(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi)
{
	auto s = std::make_unique<GenericAnatomicalStructure>("s");
	setKeypoint(*s, "lo", lo);
	setKeypoint(*s, "hi", hi);
	return s;
}
}

TEST(BoundingGrid, CeilingOfTheExtentWithMarginOverTheSpacing)
{
	struct Case
	{
		Eigen::Vector3d extent;
		double spacing, margin;
		Eigen::Vector3i dims;
	};
	// The margin counts on both sides and a partial voxel is rounded up: (10, 11, 12) with margin
	// 1 becomes (12, 13, 14), which over spacing 2 is 6, 6.5 and 7, hence 6, 7 and 7. In the last
	// case (4 + 1) / 3 = 1.67 gives 2.
	const Case cases[] = {
		{{10, 11, 12}, 2.0, 1.0, {6, 7, 7}},
		{{10, 0, 3}, 1.0, 0.0, {10, 1, 3}},  // a flat box keeps one voxel
		{{0, 0, 0}, 0.5, 0.0, {1, 1, 1}},
		{{4, 4, 4}, 3.0, 0.5, {2, 2, 2}},
	};
	for (const Case& c : cases)
	{
		// The box starts away from the origin, so a grid left centred on the origin fails the
		// check of its place below.
		auto s = spanning({1, 2, 3}, Eigen::Vector3d(1, 2, 3) + c.extent);
		const auto grid = AnatomyPluginUtils::boundingImageDescriptorWorld(*s, c.spacing, c.margin, std::nullopt, {ContentType::Keypoints});
		ASSERT_TRUE(grid);
		EXPECT_EQ(grid->dimensions(), c.dims) << c.extent.transpose();
		EXPECT_EQ(grid->pixelType(), PixelType::Float);
		EXPECT_EQ(grid->channels(), 1);
		EXPECT_TRUE(grid->isMetric());
		EXPECT_EQ(grid->spacing(), Eigen::Vector3d::Constant(c.spacing));
		EXPECT_TRUE((grid->matrixToWorld().block<3, 3>(0, 0).isIdentity()));
		// The translation of the matrix is the centre of the grid, not its first voxel or a
		// corner.
		const Eigen::Vector3d centre = grid->matrixToWorld().topRightCorner<3, 1>();
		EXPECT_TRUE(centre.isApprox(Eigen::Vector3d(1, 2, 3) + c.extent / 2));
	}
}

TEST(BoundingGrid, AReferenceTurnsTheGridAndTheBox)
{
	// A 9.5 × 3.5 × 1.5 box turned by R: measured along the reference's axes it needs 10 × 4 × 2.
	const Eigen::Matrix4d frame = similarity(0.7, {1, -2, 0.5}, {30, 0, -4});
	auto s = std::make_unique<GenericAnatomicalStructure>("s");
	for (int i = 0; i < 8; ++i)
	{
		// The three bits of i choose the corner: i = 5 sets bits 0 and 2 and gives (9.5, 0, 1.5).
		const Eigen::Vector4d local(i & 1 ? 9.5 : 0, i & 2 ? 3.5 : 0, i & 4 ? 1.5 : 0, 1);
		setKeypoint(*s, "k" + std::to_string(i), (frame * local).head<3>());
	}
	// The reference lends its axes alone: its 3 x 3 x 3 voxels and byte pixels differ from the
	// grid expected below.
	ImageDescriptorWorld reference(ImageDescriptor(PixelType::UnsignedByte, 3, 3, 3), frame);
	const auto grid = AnatomyPluginUtils::boundingImageDescriptorWorld(*s, 1.0, 0.0, reference, {ContentType::Keypoints});
	ASSERT_TRUE(grid);
	EXPECT_EQ(grid->dimensions(), Eigen::Vector3i(10, 4, 2));
	Eigen::Matrix4d expected = frame;
	// The centre is half the box in local coordinates, (9.5, 3.5, 1.5) / 2, carried to the world
	// by the frame.
	expected.topRightCorner<3, 1>() = (frame * Eigen::Vector4d(4.75, 1.75, 0.75, 1)).head<3>();
	EXPECT_TRUE(grid->matrixToWorld().isApprox(expected));
	// Without the reference the world box of the turned corners is larger.
	const auto world = AnatomyPluginUtils::boundingImageDescriptorWorld(*s, 1.0, 0.0, std::nullopt, {ContentType::Keypoints});
	EXPECT_GT(world->dimensions().prod(), 80);
}

TEST(BoundingGrid, NothingToBoundOrBadArguments)
{
	auto s = spanning({0, 0, 0}, {10, 10, 10});
	// With a plane present, asking for planes still yields no grid: a plane does not count as
	// something to bound.
	s->planes()["p"].set(Eigen::Vector4d(0, 0, 1, 0));
	Log::ScopedCapture capture;
	EXPECT_FALSE(AnatomyPluginUtils::boundingImageDescriptorWorld(*s, 1.0, 0.0, std::nullopt, {}));
	EXPECT_FALSE(AnatomyPluginUtils::boundingImageDescriptorWorld(*s, 1.0, 0.0, std::nullopt, {ContentType::Meshes, ContentType::Planes}));
	EXPECT_TRUE(capture.texts().empty());

	const double nan = std::numeric_limits<double>::quiet_NaN();
	// The texts are compared in full, so they fix how the numbers are printed too. The last case
	// divides 10 by 0.001 for 10000 voxels on an axis; their cube, 10^12, is over the limit of
	// 2^30.
	const struct
	{
		double spacing, margin;
		const char* error;
	} bad[] = {
		{0.0, 0.0, "Failed to compute bounding grid: the spacing must be positive, not 0"},
		{-1.0, 0.0, "Failed to compute bounding grid: the spacing must be positive, not -1"},
		{nan, 0.0, "Failed to compute bounding grid: the spacing must be positive, not nan"},
		{1.0, -0.5, "Failed to compute bounding grid: the margin must be at least 0, not -0.5"},
		{1.0, nan, "Failed to compute bounding grid: the margin must be at least 0, not nan"},
		{1e-3, 0.0, "Failed to compute bounding grid: 10000 x 10000 x 10000 voxels exceed the limit of 1073741824"},
	};
	for (const auto& b : bad)
	{
		// Drops the record of the previous case, as exactly one is expected per call.
		capture.clear();
		EXPECT_FALSE(AnatomyPluginUtils::boundingImageDescriptorWorld(*s, b.spacing, b.margin, std::nullopt, {ContentType::Keypoints}));
		const auto records = capture.records();
		ASSERT_EQ(records.size(), 1u);
		EXPECT_EQ(records[0].level, Log::Error);
		EXPECT_EQ(records[0].category, "");
		EXPECT_EQ(records[0].text, b.error);
	}
}

// The centre of a far box was taken as the half of its corners' sum, which overflowed: the grid
// of a small structure near the largest coordinates came out at the origin.
TEST(BoundingGrid, AFarBoxKeepsAFinitePlace)
{
	// Twice this value is 3.4e308, beyond the largest double of about 1.8e308.
	const double far = 1.7e308;
	auto s = spanning({far, 0, 0}, {far, 10, 10});
	const auto grid = AnatomyPluginUtils::boundingImageDescriptorWorld(*s, 1.0, 0.0, std::nullopt, {ContentType::Keypoints});
	ASSERT_TRUE(grid);
	EXPECT_TRUE(grid->matrixToWorld().allFinite());
	// The box has no width along x, so its centre is the coordinate itself and can be compared
	// exactly.
	EXPECT_EQ(grid->matrixToWorld()(0, 3), far);
}
