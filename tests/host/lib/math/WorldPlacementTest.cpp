#include "host/lib/math/WorldPlacement.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

using namespace Kestrion;

TEST(WorldPlacement, NormalsOfAnySizeTurnIntoUnitNormals)
{
	// The turned normals were measured by the root of their summed squares: past about 1e154 that
	// overflowed and below about 1e-154 it vanished, and the normal came out zero.
	Eigen::Matrix4d stretch = Eigen::Matrix4d::Identity();
	stretch.topLeftCorner<3, 3>() = Eigen::Vector3d(1e-160, 1e80, 1e80).asDiagonal();
	stretch.topRightCorner<3, 1>() = Eigen::Vector3d(1, 2, 3);
	Eigen::Matrix4d doubling = Eigen::Matrix4d::Identity();
	doubling.topLeftCorner<3, 3>() *= 2.0;
	// The identity, whose points are copied as they are, makes its normals unit normals all the same.
	for (const Eigen::Matrix4d& m : {stretch, doubling, Eigen::Matrix4d::Identity().eval()})
	{
		const WorldPlacement placement(m);
		ASSERT_TRUE(placement.valid());
		std::vector<Eigen::Vector3d> normals;
		placement.appendNormals({{1, 0, 0}, {0, 1e-200, 0}, {0, 0, 3e200}, {0, 0, 0}, {0, 0, std::nan("")}}, normals);
		ASSERT_EQ(normals.size(), 5u);
		EXPECT_EQ(normals[0], Eigen::Vector3d(1, 0, 0));
		EXPECT_EQ(normals[1], Eigen::Vector3d(0, 1, 0));
		EXPECT_EQ(normals[2], Eigen::Vector3d(0, 0, 1));
		EXPECT_EQ(normals[3], Eigen::Vector3d::Zero());
		EXPECT_EQ(normals[4], Eigen::Vector3d::Zero());
		std::vector<Eigen::Vector3d> points;
		placement.appendPoints({{1, 1, 1}}, points);
		const Eigen::Vector3d expected = m.topLeftCorner<3, 3>() * Eigen::Vector3d(1, 1, 1) + m.topRightCorner<3, 1>();
		EXPECT_EQ(points, std::vector<Eigen::Vector3d>{expected});
	}
}

// A scaled turn is far from singular at any size, but its determinant, the cube of the scale,
// leaves the doubles past about 1e±102.
TEST(WorldPlacement, ScaledTurnsOfAnySizePlace)
{
	const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.6, Eigen::Vector3d(1, -2, 2).normalized()).toRotationMatrix();
	for (const double scale : {1e-300, 1e-110, 1e110, 1e300})
	{
		SCOPED_TRACE(scale);
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = scale * turn;
		m.topRightCorner<3, 1>() = scale * Eigen::Vector3d(1, 2, 3);
		const WorldPlacement placement(m);
		EXPECT_TRUE(placement.valid());
		if (!placement.valid())
			continue;
		std::vector<Eigen::Vector3d> points, normals;
		placement.appendPoints({{1, 0, 0}}, points);
		placement.appendNormals({{0, 2, 0}}, normals);
		EXPECT_LE((points.at(0) - scale * (turn.col(0) + Eigen::Vector3d(1, 2, 3))).cwiseAbs().maxCoeff(), 1e-15 * scale);
		EXPECT_LE((normals.at(0) - turn.col(1)).cwiseAbs().maxCoeff(), 1e-15) << normals.at(0).transpose();
	}
}
