/*
 * Checks the centre of an object as the mean of its points in world coordinates, over a mesh, a
 * point cloud, a spline and a graph. An object without points gives no centre, so callers must
 * test the result before using it.
 */
#include "anatomy/pointsets/ApproximateCenter.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <gtest/gtest.h>


using namespace Kestrion;
using namespace Kestrion::StructureFixtures;

TEST(ApproximateCenter, MeanOfTheWorldPoints)
{
	auto mesh = makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {2, 4, 6}});
	// The local mean is (1, 2, 1.5); the shift by 10 along x makes it (11, 2, 1.5).
	mesh->setMatrixToWorld(similarity(0, {0, 0, 1}, {10, 0, 0}));
	const auto meshCenter = AnatomyPluginUtils::approximateCenter(*mesh);
	ASSERT_TRUE(meshCenter);
	EXPECT_TRUE(meshCenter->isApprox(Eigen::Vector3d(11, 2, 1.5)));
	const auto cloudCenter = AnatomyPluginUtils::approximateCenter(*makePointCloud({{1, 1, 1}, {3, 3, 3}}));
	ASSERT_TRUE(cloudCenter);
	EXPECT_TRUE(cloudCenter->isApprox(Eigen::Vector3d(2, 2, 2)));
	EXPECT_FALSE(AnatomyPluginUtils::approximateCenter(Spline(std::vector<Eigen::Vector3d>{})));
	EXPECT_FALSE(AnatomyPluginUtils::approximateCenter(*makeGraph({})));
}

TEST(ApproximateCenter, PointsNearTheLargestDoubleHaveAFiniteMean)
{
	// The largest double is about 1.8e308, so a plain sum overflows in the first row (2.5e308), as
	// does the difference of the two points in the second.
	const double big = 1e308;
	for (const auto& [points, mean] : std::vector<std::pair<std::vector<Eigen::Vector3d>, Eigen::Vector3d>>{
			 {{{big, 0, 0}, {1.5 * big, 0, 0}}, {1.25 * big, 0, 0}},
			 {{{-1.7 * big, 1, 2}, {1.7 * big, 3, 4}}, {0, 2, 3}},
			 {{{big, big, -big}, {big, big, -big}, {big, big, -big}}, {big, big, -big}}})
	{
		const auto center = AnatomyPluginUtils::approximateCenter(*makePointCloud(points));
		ASSERT_TRUE(center);
		EXPECT_TRUE(center->allFinite()) << center->transpose();
		// Compared by component, because isApprox squares its operands and would overflow at this
		// size.
		EXPECT_LE((*center - mean).cwiseAbs().maxCoeff(), 1e-12 * big) << center->transpose();
	}
}
