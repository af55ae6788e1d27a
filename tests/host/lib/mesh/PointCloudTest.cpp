/*
 * Checks a point cloud's contract through its public calls: what it accepts, what it refuses, and
 * who hears of changes. Refused input is judged both by the return value and by the exact error
 * text, which a scoped log capture collects while it is in scope. The later cases follow the
 * cloud's state onwards, through per-point attributes, moved-out data, bounds under a matrix,
 * nested update brackets, copies and destruction.
 */
#include "tests/support/LogCapture.h"
#include "host/lib/mesh/PointCloud.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kestrion;

namespace
{
// Each call builds a fresh vector, so a test can compare a cloud with the untouched input. The
// farthest coordinate differs per axis (1, 2, 3), so swapped axes would show in the bounds.
std::vector<Eigen::Vector3d> fourPoints()
{
	return {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
}
}

TEST(PointCloud, ConstructionFromPoints)
{
	// The registration code's form: points, no normals, no colours, empty name.
	const PointCloud cloud(fourPoints(), 0, 0, "");
	EXPECT_EQ(cloud.kind(), Data::PointCloudKind);
	EXPECT_EQ(cloud.size(), 4);
	EXPECT_EQ(cloud.points(), fourPoints());
	EXPECT_FALSE(cloud.hasNormals());
	EXPECT_FALSE(cloud.hasColors());

	const std::vector<Eigen::Vector3d> normals(4, Eigen::Vector3d::UnitZ());
	const std::vector<Eigen::Vector4f> threeColours(3, Eigen::Vector4f::Ones());
	Log::ScopedCapture capture;
	// A colour count that does not match costs only the colours: points and normals are still
	// taken, and one error is logged.
	const PointCloud withNormals(fourPoints(), &normals, &threeColours, "c");
	EXPECT_EQ(withNormals.size(), 4);
	EXPECT_TRUE(withNormals.hasNormals());
	EXPECT_EQ(withNormals.normal(2), Eigen::Vector3d::UnitZ());
	EXPECT_FALSE(withNormals.hasColors());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to give point cloud 'c' colours: 3 colours for 4 points"});
}

TEST(PointCloud, NaNAndBadIndicesAreRefused)
{
	auto points = fourPoints();
	points[2].y() = std::nan("");
	Log::ScopedCapture capture;
	const PointCloud refused(points, nullptr, nullptr, "bad");
	// One NaN coordinate refuses the whole set, not just that point.
	EXPECT_EQ(refused.size(), 0);

	PointCloud cloud(fourPoints(), nullptr, nullptr, "c");
	EXPECT_FALSE(cloud.setPoint(4, {1, 1, 1}));
	EXPECT_FALSE(cloud.setPoint(1, {std::nan(""), 0, 0}));
	EXPECT_EQ(cloud.addPoint({0, 0, std::nan("")}), -1);
	EXPECT_TRUE(cloud.point(-1).hasNaN());
	EXPECT_FALSE(cloud.setColor(9, Eigen::Vector4f::Ones()));
	EXPECT_EQ(cloud.points(), fourPoints());
	// The refused setColor must not leave a colour array behind.
	EXPECT_FALSE(cloud.hasColors());
	const auto errors = capture.texts(Log::Error);
	// One message per refused call: the constructor, setPoint twice, addPoint, point(-1) and
	// setColor.
	ASSERT_EQ(errors.size(), 6u);
	EXPECT_EQ(errors[0], "Failed to create point cloud 'bad': point 2 has a NaN coordinate");
	EXPECT_EQ(errors[1], "Failed to set a point of point cloud 'c': point index 4 is out of range (4 points)");
}

TEST(PointCloud, AttributesFollowThePoints)
{
	PointCloud cloud(fourPoints(), nullptr, nullptr, "c");
	EXPECT_TRUE(cloud.setColor(1, Eigen::Vector4f(1, 0, 0, 1)));
	// Colouring one point gives all four an entry, the others zero. Adding a point then extends
	// the colours to five but does not create normals.
	EXPECT_EQ(cloud.colors().size(), 4u);
	EXPECT_EQ(cloud.color(0), Eigen::Vector4f::Zero());
	const auto i = cloud.addPoint({5, 5, 5});
	EXPECT_EQ(i, 4);
	EXPECT_EQ(cloud.colors().size(), 5u);
	EXPECT_FALSE(cloud.hasNormals());
	EXPECT_TRUE(cloud.normals().empty());
}

TEST(PointCloud, TakeDataEmptiesTheCloud)
{
	const std::vector<Eigen::Vector3d> normals(4, Eigen::Vector3d::UnitX());
	PointCloud cloud(fourPoints(), &normals, nullptr, "c");
	const auto data = cloud.takeData();
	EXPECT_EQ(data.points, fourPoints());
	EXPECT_EQ(data.normals, normals);
	EXPECT_TRUE(data.colors.empty());
	EXPECT_EQ(cloud.size(), 0);
	EXPECT_FALSE(cloud.hasNormals());
	EXPECT_TRUE(cloud.bounds().isEmpty());
}

TEST(PointCloud, BoundsAndMatrix)
{
	PointCloud cloud(fourPoints(), nullptr, nullptr, "c");
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() *= 2.0;
	m.topRightCorner<3, 1>() = Eigen::Vector3d(1, 2, 3);
	cloud.setMatrixToWorld(m);
	EXPECT_EQ(cloud.boundsLocal(), Geometry::AlignedBox(Eigen::Vector3d::Zero(), Eigen::Vector3d(1, 2, 3)));
	// World is 2 · local + (1, 2, 3), so the far corner (1, 2, 3) becomes (3, 6, 9).
	EXPECT_EQ(cloud.bounds(), Geometry::AlignedBox(Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(3, 6, 9)));
}

TEST(PointCloud, UpdateBracketCopyAndDeletion)
{
	auto cloud = std::make_unique<PointCloud>(fourPoints(), nullptr, nullptr, "c");
	int changes = 0;
	cloud->signalChanged.connect([&] { ++changes; });
	cloud->beginUpdate();
	cloud->beginUpdate();
	cloud->setPoint(0, {7, 7, 7});
	cloud->endUpdate();
	EXPECT_EQ(changes, 0);

	// Copied while one of two brackets is still open: neither the open bracket nor the connected
	// slot may carry over.
	const PointCloud copy(*cloud);
	const auto cloned = cloud->clone();
	cloud->endUpdate();
	EXPECT_EQ(changes, 1);
	cloud->setPoint(1, {8, 8, 8});
	for (const PointCloud* c : std::vector<const PointCloud*>{&copy, cloned.get()})
	{
		EXPECT_EQ(c->point(0), Eigen::Vector3d(7, 7, 7));
		EXPECT_EQ(c->point(1), Eigen::Vector3d(1, 0, 0));
		EXPECT_FALSE(c->isUpdating());
		EXPECT_EQ(c->signalChanged.slotCount(), 0u);
	}

	int deleted = 0;
	PointCloud::Index sizeSeen = -1;
	cloud->signalDeleted.connect([&](const Data* d) {
		// The signal must come while the object is still a whole PointCloud, or the cast and
		// size() would read a destroyed part.
		++deleted;
		sizeSeen = static_cast<const PointCloud*>(d)->size();
	});
	cloud.reset();
	EXPECT_EQ(deleted, 1);
	EXPECT_EQ(sizeSeen, 4);
}
