/*
 * Checks reading an object's points as world positions and writing such a list back. The everyKind
 * fixture stores one object of each kind under one key and gives the structure, the mesh and the
 * graph their own matrices, so a wrongly applied or forgotten matrix shows in the numbers. The
 * tests read with appendObject or getObjectAsVector, write with setObjectFromVector and read
 * again. Lists that do not fit or hold values that are not finite cover the refusals.
 */
#include "anatomy/objectpoints/ObjectPointVectors.h"
#include "tests/support/LogCapture.h"
#include "host/lib/image/TypedImage.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;
using AnatomyPlugin::ContentType;
using AnatomyPluginUtils::appendObject;
using AnatomyPluginUtils::getObjectAsVector;
using AnatomyPluginUtils::setObjectFromVector;
using Points = std::vector<Eigen::Vector3d>;

namespace
{
/// One object of every kind, all under the key "k"; the structure itself sits off the origin.
std::unique_ptr<GenericAnatomicalStructure> everyKind()
{
	auto s = std::make_unique<GenericAnatomicalStructure>("s");
	// The structure's matrix must not affect the points: the keypoint stored at (1, 1, 1) is read
	// back as (1, 1, 1).
	s->setMatrixToWorld(similarity(0.3, {0, 0, 1}, {4, 4, 4}), false);
	auto mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 2}});
	mesh->setMatrixToWorld(similarity(0, {0, 0, 1}, {10, 0, 0}));
	s->meshes().set("k", std::move(mesh));
	s->pointclouds().set("k", makePointCloud({{1, 2, 3}, {4, 5, 6}}));
	auto graph = makeGraph({{0, 0, 0}, {1, 0, 0}});
	// A quarter turn about z and a shift of 1 along z take the node (1, 0, 0) to (0, 1, 1), the
	// value expected below.
	graph->setMatrixToWorld(similarity(M_PI / 2, {0, 0, 1}, {0, 0, 1}));
	s->graphs().set("k", std::move(graph));
	s->splines().set("k", std::make_unique<Spline>(Points{{7, 7, 7}, {8, 8, 8}, {9, 7, 7}}, true));
	setKeypoint(*s, "k", {1, 1, 1});
	s->planes()["k"].set(Eigen::Vector4d(0, 0, 1, 0));
	s->deformations()["k"].set(AnatomicalStructureDeformation());
	auto images = makeImageSet({4, 4, 4}, {1, 1, 1});
	static_cast<TypedImage<float>*>(images->get(0)->mem())->at(1, 2, 3, 0) = 1.0f;
	s->images().set("k", std::move(images));
	return s;
}
}

TEST(ObjectPointVectors, AppendsWorldPointsPerKind)
{
	const auto s = everyKind();
	// Three points are there beforehand, so the five vertices must follow them: 8 in total, with
	// the first vertex at index 3.
	Points points = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
	EXPECT_EQ(appendObject(*s, "k", ContentType::Meshes, points), 5u);
	ASSERT_EQ(points.size(), 8u);
	EXPECT_EQ(points[3], Eigen::Vector3d(10, 0, 0)) << "the mesh's matrix places its vertices";

	EXPECT_EQ(getObjectAsVector(*s, "k", ContentType::Splines), (Points{{7, 7, 7}, {8, 8, 8}, {9, 7, 7}}))
		<< "spline points are world points as stored, whatever the structure's matrix";
	EXPECT_EQ(getObjectAsVector(*s, "k", ContentType::Keypoints), (Points{{1, 1, 1}}));
	const Points graph = getObjectAsVector(*s, "k", ContentType::Graphs);
	ASSERT_EQ(graph.size(), 2u);
	EXPECT_TRUE(graph[1].isApprox(Eigen::Vector3d(0, 1, 1)));
	EXPECT_EQ(getObjectAsVector(*s, "k", ContentType::PointClouds).size(), 2u);
	// The image's one labelled voxel (one channel: its labels) is always sampled.
	const Points image = getObjectAsVector(*s, "k", ContentType::Images);
	ASSERT_EQ(image.size(), 1u);
	// The grid is centred on the origin, so voxel (1, 2, 3) of 4 in each direction lies at (1 -
	// 1.5, 2 - 1.5, 3 - 1.5).
	EXPECT_TRUE(image[0].isApprox(Eigen::Vector3d(-0.5, 0.5, 1.5)));

	// These types give no points, so the count is 0 and the caller's list keeps what it had.
	for (ContentType type : {ContentType::Planes, ContentType::Deformations, ContentType::Final})
	{
		Points untouched = {{1, 1, 1}};
		EXPECT_EQ(appendObject(*s, "k", type, untouched), 0u);
		EXPECT_EQ(untouched.size(), 1u);
	}
	EXPECT_EQ(appendObject(*s, "missing", ContentType::Meshes, points), 0u);
}

TEST(ObjectPointVectors, WritingBackWhatWasReadChangesNothing)
{
	auto s = everyKind();
	for (ContentType type : {ContentType::Meshes, ContentType::PointClouds, ContentType::Graphs, ContentType::Splines,
							 ContentType::Keypoints})
	{
		const Points before = getObjectAsVector(*s, "k", type);
		setObjectFromVector(*s, "k", type, before);
		const Points after = getObjectAsVector(*s, "k", type);
		// Stops the test on a size mismatch, since the loop below indexes both lists.
		ASSERT_EQ(after.size(), before.size()) << type;
		// The tolerance allows for rounding, as mesh and graph points pass through the inverse
		// matrix and back.
		for (size_t i = 0; i < before.size(); ++i)
			EXPECT_LT((after[i] - before[i]).norm(), 1e-12) << type << " point " << i;
	}
	EXPECT_TRUE(s->splines().at("k").value()->isClosed()) << "a rewritten spline stays closed";
}

TEST(ObjectPointVectors, WritesMovedPointsAndRefusesWhatDoesNotFit)
{
	auto s = everyKind();
	Points mesh = getObjectAsVector(*s, "k", ContentType::Meshes);
	mesh[0] = Eigen::Vector3d(11, 0, 0);
	mesh.push_back(Eigen::Vector3d(50, 50, 50)); // one more than the mesh has
	setObjectFromVector(*s, "k", ContentType::Meshes, mesh);
	// The world point (11, 0, 0) is stored without the mesh's shift of 10 along x. The sixth point
	// is ignored and adds no vertex.
	EXPECT_EQ(s->meshes().at("k").value()->vertex(0), Eigen::Vector3d(1, 0, 0));
	EXPECT_EQ(s->meshes().at("k").value()->numberOfVertices(), 5);

	// A list that is too short moves the points it covers: the first node goes to (3, 3, 3) and
	// the second stays at (0, 1, 1).
	setObjectFromVector(*s, "k", ContentType::Graphs, {{3, 3, 3}}); // shorter than the graph
	EXPECT_TRUE(getObjectAsVector(*s, "k", ContentType::Graphs)[0].isApprox(Eigen::Vector3d(3, 3, 3)));
	EXPECT_TRUE(getObjectAsVector(*s, "k", ContentType::Graphs)[1].isApprox(Eigen::Vector3d(0, 1, 1)));

	setObjectFromVector(*s, "k", ContentType::Keypoints, {{2, 2, 2}, {3, 3, 3}});
	EXPECT_EQ(s->keypoints().at("k").value(), Eigen::Vector3d(1, 1, 1)) << "a keypoint takes exactly one point";
	setObjectFromVector(*s, "k", ContentType::Keypoints, {{2, 2, 2}});
	EXPECT_EQ(s->keypoints().at("k").value(), Eigen::Vector3d(2, 2, 2));

	Log::ScopedCapture capture;
	// One bad coordinate refuses the whole list; had the good point been taken, the spline would
	// no longer have its three old points.
	setObjectFromVector(*s, "k", ContentType::Splines, {{1, 1, 1}, {std::nan(""), 0, 0}});
	EXPECT_EQ(s->splines().at("k").value()->getPoints().size(), 3u) << "a refused list keeps the old spline";
	EXPECT_FALSE(capture.texts(Log::Error).empty());

	// Neither a plane, which has no points to write, nor a key that does not exist is an error for
	// the caller: both calls leave the structure as it was.
	setObjectFromVector(*s, "k", ContentType::Planes, {{1, 1, 1}});
	setObjectFromVector(*s, "missing", ContentType::Meshes, {{1, 1, 1}});
	EXPECT_EQ(s->planes().at("k").value(), Eigen::Vector4d(0, 0, 1, 0));
}

// Splines and keypoints took an infinite point, which meshes, point clouds and graphs refuse.
TEST(ObjectPointVectors, PointsThatAreNotFiniteChangeNothing)
{
	auto s = everyKind();
	const double inf = std::numeric_limits<double>::infinity();
	for (ContentType type : {ContentType::Meshes, ContentType::PointClouds, ContentType::Graphs, ContentType::Splines,
							 ContentType::Keypoints})
		for (const double bad : {inf, -inf, std::nan("")})
		{
			const Points before = getObjectAsVector(*s, "k", type);
			Points written = before;
			// Only the last point is spoiled, so an implementation that writes while it checks
			// would be caught with the earlier points already changed.
			written.back().y() = bad;
			Log::ScopedCapture capture;
			setObjectFromVector(*s, "k", type, written);
			// Compared exactly and not with a tolerance: a refused write must leave the stored
			// values alone, not write them again with rounding.
			EXPECT_EQ(getObjectAsVector(*s, "k", type), before) << type << " " << bad;
			// One error for the whole list, also for the kinds that hold several points.
			EXPECT_EQ(capture.texts(Log::Error).size(), 1u) << type << " " << bad;
		}
}
