/*
 * Checks the displacement field that is built from an image grid, and how it is read at world
 * points. The tests write vectors straight into the field's memory, place the grid with a matrix
 * and compare displacements at chosen points. Points outside take the nearest border value, while
 * points that have no grid position read zero.
 */
#include "host/lib/display/GlDenseDeformation.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/SharedImage.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
TEST(GlDenseDeformation, AZeroFloatFieldOfThreeChannelsOnTheGridInMillimetresAsStored)
{
	ImageDescriptor grid(PixelType::UnsignedByte, 3, 2, 2, 1);
	grid.setSpacing(Eigen::Vector3d(2.0, 1.0, 0.5), true);
	// A mapping other than identity, so that the check below shows the field does not take it over
	// from the grid.
	ASSERT_TRUE(grid.setShiftScale(1024.0, 2.0));
	GlDenseDeformation deformation(grid);
	const ImageDescriptor& field = deformation.displacementField().descriptor();
	EXPECT_EQ(field.pixelType(), PixelType::Float);
	EXPECT_EQ(field.channels(), 3);
	EXPECT_EQ(field.dimensions(), Eigen::Vector3i(3, 2, 2));
	EXPECT_EQ(field.spacing(), Eigen::Vector3d(2.0, 1.0, 0.5));
	EXPECT_TRUE(field.hasIdentityMapping());
	EXPECT_EQ(deformation.displacement(Eigen::Vector3d(0.3, -0.2, 0.1)), Eigen::Vector3d::Zero());
}

TEST(GlDenseDeformation, DisplacementsAreTrilinearInsideAndHeldAtTheBorder)
{
	ImageDescriptor grid(PixelType::Float, 3, 2, 2, 3);
	grid.setSpacing(Eigen::Vector3d(2.0, 1.0, 4.0), true);
	GlDenseDeformation deformation(grid);
	SharedImage& field = deformation.displacementField();
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld.topRightCorner<3, 1>() = Eigen::Vector3d(10.0, 0.0, 0.0);
	ASSERT_TRUE(field.setMatrixToWorld(toWorld));
	// Displacement = (x, 10 y, 100 z) in grid indices, linear so trilinear reproduces it.
	float* v = static_cast<float*>(field.mem()->data());
	for (int z = 0; z < 2; ++z)
		for (int y = 0; y < 2; ++y)
			for (int x = 0; x < 3; ++x)
			{
				// The index is that of the voxel's first channel; its three components lie next to
				// each other.
				float* d = v + field.descriptor().index(x, y, z);
				d[0] = static_cast<float>(x);
				d[1] = 10.0f * static_cast<float>(y);
				d[2] = 100.0f * static_cast<float>(z);
			}
	// World position of a grid index, counted from the middle index (1, 0.5, 0.5). Index (1.5,
	// 0.25, 0.75) lies at (11, -0.25, 1) and must read (1.5, 2.5, 75).
	auto world = [&](double x, double y, double z) { return Eigen::Vector3d(10.0 + (x - 1.0) * 2.0, (y - 0.5) * 1.0, (z - 0.5) * 4.0); };
	EXPECT_TRUE(deformation.displacement(world(1.5, 0.25, 0.75)).isApprox(Eigen::Vector3d(1.5, 2.5, 75.0)));
	EXPECT_TRUE(deformation.displacement(world(2.0, 1.0, 1.0)).isApprox(Eigen::Vector3d(2.0, 10.0, 100.0)));
	// Each axis is held separately: index (-5, 0.5, 9) reads as (0, 0.5, 1).
	EXPECT_TRUE(deformation.displacement(world(-5.0, 0.5, 9.0)).isApprox(Eigen::Vector3d(0.0, 5.0, 100.0)));
	EXPECT_EQ(deformation.displacement(Eigen::Vector3d(NAN, 0.0, 0.0)), Eigen::Vector3d::Zero());
}

TEST(GlDenseDeformation, AFiniteWorldPointWithoutAGridPositionReadsZero)
{
	GlDenseDeformation deformation(ImageDescriptor(PixelType::Float, 2, 2, 2, 3));
	SharedImage& field = deformation.displacementField();
	// A grid that the world sees at half its size, turned: far points overflow on the way into it,
	// to infinities of both signs whose sum is no number.
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld.topLeftCorner<3, 3>() = 0.5 * Eigen::AngleAxisd(M_PI / 4, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	ASSERT_TRUE(field.setMatrixToWorld(toWorld));
	// Ones everywhere, so a zero can only mean that the point was turned down.
	std::fill_n(static_cast<float*>(field.mem()->data()), 2 * 2 * 2 * 3, 1.0f);
	EXPECT_EQ(deformation.displacement(Eigen::Vector3d(0.0, 0.0, 0.0)), Eigen::Vector3d::Ones());
	// The way back doubles and turns, so each product is about 1.41 × 1.7e308 = 2.4e308, beyond
	// the largest double of 1.8e308. Along y that gives -∞ + ∞, which is NaN.
	EXPECT_EQ(deformation.displacement(Eigen::Vector3d(1.7e308, 1.7e308, 0.0)), Eigen::Vector3d::Zero());
	// Far points with a grid position take the border.
	EXPECT_EQ(deformation.displacement(Eigen::Vector3d(1.7e308, 0.0, 0.0)), Eigen::Vector3d::Ones());
}
}
}
