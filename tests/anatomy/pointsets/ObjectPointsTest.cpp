/*
 * Checks the round trip between an object's own points and a flat list of world points. Reading
 * appends the points to the caller's list through the object's matrix to world; writing takes
 * world points back through the inverse of that matrix. A write either succeeds for the points
 * that the list and the object have in common, or returns false, logs an error and leaves the
 * object as it was. The fixtures build meshes, clouds and graphs, so the same rules are checked on
 * each of them.
 */
#include "anatomy/pointsets/ObjectPoints.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;
using Points = std::vector<Eigen::Vector3d>;

TEST(ObjectPoints, WorldPointsInTheObjectsOwnOrder)
{
	// A quarter turn about z, a doubling and a shift by 10 along x: local (1, 0, 0) goes to (0, 2,
	// 0) and then (10, 2, 0), while (0, 1, 0) goes to (-2, 0, 0) and then (8, 0, 0).
	const Eigen::Matrix4d m = similarity(M_PI / 2, {0, 0, 1}, {10, 0, 0}, 2.0);
	auto mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
	mesh->setMatrixToWorld(m);
	auto cloud = makePointCloud({{1, 0, 0}});
	cloud->setMatrixToWorld(m);
	auto graph = makeGraph({{0, 0, 0}, {0, 1, 0}});
	graph->setMatrixToWorld(m);
	const Spline spline({{1, 2, 3}, {4, 5, 6}});

	// The point already in the list must survive, since each call appends and returns only the
	// number it added.
	Points points = {{-1, -1, -1}};
	EXPECT_EQ(AnatomyPluginUtils::appendObjectPoints(*mesh, points), 3u);
	EXPECT_EQ(AnatomyPluginUtils::appendObjectPoints(*cloud, points), 1u);
	EXPECT_EQ(AnatomyPluginUtils::appendObjectPoints(*graph, points), 2u);
	EXPECT_EQ(AnatomyPluginUtils::appendObjectPoints(spline, points), 2u);
	// The entry that was there, then three mesh vertices, one cloud point, two graph nodes and two
	// spline points, in the order of the calls.
	const Points expected = {{-1, -1, -1}, {10, 0, 0}, {10, 2, 0}, {8, 0, 0}, {10, 2, 0}, {10, 0, 0}, {8, 0, 0}, {1, 2, 3}, {4, 5, 6}};
	ASSERT_EQ(points.size(), expected.size());
	for (size_t i = 0; i < points.size(); ++i)
		EXPECT_TRUE(points[i].isApprox(expected[i], 1e-12)) << i << ": " << points[i].transpose();
	EXPECT_EQ(AnatomyPluginUtils::objectPointCount(*mesh), 3u);
	EXPECT_EQ(AnatomyPluginUtils::objectPointCount(spline), 2u);

	// One column per point, so the last spline point is column 8.
	const auto view = AnatomyPluginUtils::asMatrix(points);
	EXPECT_EQ(view.cols(), 9);
	EXPECT_EQ(Eigen::Vector3d(view.col(8)), Eigen::Vector3d(4, 5, 6));
}

TEST(ObjectPoints, WritingBackStaysWithinBothTheListAndTheObject)
{
	const Eigen::Matrix4d m = similarity(0, {0, 0, 1}, {10, 0, 0});
	auto mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
	mesh->setMatrixToWorld(m);
	// Four points for three vertices: the first three are written, each less the shift of 10, so
	// 11 becomes 1.
	EXPECT_TRUE(AnatomyPluginUtils::setObjectPoints(*mesh, {{11, 0, 0}, {12, 0, 0}, {13, 0, 0}, {99, 0, 0}}));
	EXPECT_EQ(mesh->vertex(0), Eigen::Vector3d(1, 0, 0)) << "world points come back in the mesh's coordinates";
	EXPECT_EQ(mesh->vertex(2), Eigen::Vector3d(3, 0, 0));
	EXPECT_EQ(mesh->numberOfVertices(), 3) << "extra points are ignored";

	auto cloud = makePointCloud({{0, 0, 0}, {5, 5, 5}});
	EXPECT_TRUE(AnatomyPluginUtils::setObjectPoints(*cloud, {{1, 1, 1}}));
	EXPECT_EQ(cloud->point(0), Eigen::Vector3d(1, 1, 1));
	EXPECT_EQ(cloud->point(1), Eigen::Vector3d(5, 5, 5)) << "a shorter list leaves the rest";

	auto graph = makeGraph({{0, 0, 0}, {5, 5, 5}, {6, 6, 6}});
	EXPECT_TRUE(AnatomyPluginUtils::setObjectPoints(*graph, {{1, 1, 1}}));
	EXPECT_EQ(graph->node(0).position, Eigen::Vector3d(1, 1, 1));
	EXPECT_EQ(graph->node(2).position, Eigen::Vector3d(6, 6, 6));

	// A zero on the diagonal flattens z, so no inverse exists and a world point has no single
	// local position.
	Eigen::Matrix4d singular = Eigen::Matrix4d::Identity();
	singular(2, 2) = 0;
	auto flat = makePointCloud({{0, 0, 0}});
	flat->setMatrixToWorld(singular);
	Log::ScopedCapture capture;
	EXPECT_FALSE(AnatomyPluginUtils::setObjectPoints(*flat, {{1, 1, 1}}));
	EXPECT_EQ(flat->point(0), Eigen::Vector3d::Zero());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to write object points: the object's matrix to world is singular"});
	EXPECT_EQ(capture.records().back().category, "") << "the utilities log without a category";
}

// A scaled turn is far from singular at any size; its determinant, the cube of the scale, leaves the
// doubles past about 1e±102.
TEST(ObjectPoints, WritingBackThroughAMatrixOfAnySize)
{
	// The cube of 1e-110 underflows to 0 and the cube of 1e110 overflows to infinity, so a
	// singularity test on the plain determinant would refuse these matrices.
	for (const double scale : {1e-200, 1e-110, 1e110, 1e200})
	{
		SCOPED_TRACE(scale);
		// The shift grows with the scale; a fixed one would swamp the points at 1e-200 and their
		// local coordinates could not be recovered.
		const Eigen::Matrix4d m = similarity(0.3, {1, 1, 0}, scale * Eigen::Vector3d(1, 2, 3), scale);
		auto cloud = makePointCloud({{0, 0, 0}, {0, 0, 0}});
		cloud->setMatrixToWorld(m);
		const Points local = {{1, 0, 0}, {-2, 5, 3}};
		Points world;
		for (const Eigen::Vector3d& p : local)
			world.push_back(m.topLeftCorner<3, 3>() * p + m.topRightCorner<3, 1>());
		Log::ScopedCapture capture;
		EXPECT_TRUE(AnatomyPluginUtils::setObjectPoints(*cloud, world));
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
		for (int i = 0; i < 2; ++i)
			EXPECT_LE((cloud->point(i) - local[static_cast<size_t>(i)]).norm(), 1e-12) << cloud->point(i).transpose();
	}
}

TEST(ObjectPoints, AListWithANonFinitePointIsRefusedWhole)
{
	const double nan = std::nan("");
	const double inf = std::numeric_limits<double>::infinity();
	const Points original = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
	for (const Eigen::Vector3d& bad : {Eigen::Vector3d(nan, 0, 0), Eigen::Vector3d(0, inf, 0)})
	{
		// The bad point sits in the middle: a write that checked each point as it went would
		// already have moved the first one to (5, 5, 5).
		const Points points = {{5, 5, 5}, bad, {7, 7, 7}};
		auto mesh = makeMesh(original);
		auto cloud = makePointCloud(original);
		auto graph = makeGraph(original);
		Log::ScopedCapture capture;
		EXPECT_FALSE(AnatomyPluginUtils::setObjectPoints(*mesh, points)) << bad.transpose();
		EXPECT_FALSE(AnatomyPluginUtils::setObjectPoints(*cloud, points)) << bad.transpose();
		EXPECT_FALSE(AnatomyPluginUtils::setObjectPoints(*graph, points)) << bad.transpose();
		for (int i = 0; i < 3; ++i)
		{
			EXPECT_EQ(mesh->vertex(i), original[i]) << "no vertex is half moved";
			EXPECT_EQ(cloud->point(i), original[i]);
			EXPECT_EQ(graph->node(i).position, original[i]);
		}
		// One error for each of the three objects, naming the zero-based index of the bad point.
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>(3, "Failed to write object points: point 1 is not finite"));
	}
}
