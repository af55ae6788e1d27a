/*
 * Builds a structure by hand and compares its text listing with exact lines, so that rounding
 * noise shows as plain zeros and ones and real digits are kept.
 */
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/plugin/StructureListing.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

namespace Kestrion
{
TEST(StructureListing, ShowsTheMatrixAndDeformationsWithTheDigitsTheyNeed)
{
	GenericAnatomicalStructure structure("Kestrion.Liver");
	// One third is cut to six digits, and the tiny negative value must show as 0, without a sign.
	structure.keypoints()["top"].set(Eigen::Vector3d(1.0 / 3.0, -1.29e-14, 2));
	EXPECT_EQ(StructureListing::listStructure(structure, ""), std::vector<std::string>{"Keypoints top: (0.333333, 0, 2)"});

	// A quarter turn as a fit leaves it: zeros a hair off, ones a hair short.
	Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
	// The cosine of the rounded angle is about 6e-17, not zero.
	matrix.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	matrix.topRightCorner<3, 1>() = Eigen::Vector3d(10, -2.5, 1e-13);
	structure.setMatrixToWorld(matrix, false);
	ScaledIso3 linear(Eigen::Vector3d(0, 0, 0));
	linear.scale() = 1.05;
	linear.translation() = Eigen::Vector3d(3, 0, -4e-15);
	AnatomicalStructureDeformation deformation(linear);
	// Indexing creates the entry, which is what the listing counts as one keypoint displacement.
	deformation.keypointDeformations()["top"];
	structure.deformations()["fit"].set(deformation);
	const std::vector<std::string> lines = StructureListing::listStructure(structure, "  ");
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0], "  Matrix to world: ((0, -1, 0, 10), (1, 0, 0, -2.5), (0, 0, 1, 0))");
	EXPECT_EQ(lines[2], "  Deformations fit: linear part ((1.05, 0, 0, 3), (0, 1.05, 0, 0), (0, 0, 1.05, 0)), 1 keypoint displacement(s)");
}
}
