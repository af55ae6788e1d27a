#include "tests/support/LogCapture.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/TestProgress.h"
#include "host/lib/algorithm/CombineMeshesAlgorithm.h"
#include "host/lib/algorithm/CombinePointCloudsAlgorithm.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <limits>

using namespace Kestrion;

namespace
{
/// A quarter turn about z with a shift: vertex (1, 0, 0) lands at (10, 1, 0).
Eigen::Matrix4d turned()
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(10, 0, 0);
	return m;
}

/// One triangle in the plane z = 0 with labels and vertex colours, normals computed.
std::unique_ptr<Mesh> triangle(const std::string& name, unsigned label)
{
	auto mesh = std::make_unique<Mesh>(name);
	mesh->setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	mesh->setFaceLabel(0, label, true);
	for (Mesh::Index i = 0; i < 3; ++i)
		mesh->setVertexColor(i, Eigen::Vector4f(label, 0, 0, 1));
	mesh->computeFaceNormals();
	mesh->computeVertexNormals();
	return mesh;
}
}

TEST(CombineMeshesAlgorithm, JoinsMeshesInTheWorldKeepingWhatEveryInputHas)
{
	auto a = triangle("first", 1);
	auto b = triangle("second", 2);
	b->setMatrix(turned());
	// Half-edge colours on one input only: they cannot describe the joined mesh.
	b->setHalfedgeColor(0, 0, Eigen::Vector4f::Ones());
	// A tilted normal that only carrying over (not recomputing) keeps.
	std::vector<Eigen::Vector3d> tilted(3, Eigen::Vector3d(1, 0, 0));
	b->setVertexNormals(tilted);

	for (const bool recompute : {false, true})
	{
		CombineMeshesAlgorithm combiner({a.get(), nullptr, b.get()});
		combiner.recomputeNormals = recompute;
		combiner.compute();
		ASSERT_EQ(combiner.status(), Algorithm::Success);
		std::unique_ptr<Mesh> joined = combiner.takeOutput().extractFirst<Mesh>();
		ASSERT_NE(joined, nullptr);
		EXPECT_EQ(joined->name(), "first");
		EXPECT_TRUE(joined->matrixToWorld().isIdentity());
		ASSERT_EQ(joined->numberOfVertices(), 6);
		EXPECT_TRUE(joined->vertex(4).isApprox(Eigen::Vector3d(10, 1, 0)));
		EXPECT_EQ(joined->faceVertices(1), (Mesh::Face{3, 4, 5}));
		EXPECT_EQ(joined->faceLabels(), (std::vector<unsigned>{1, 2}));
		EXPECT_EQ(joined->vertexColor(5), Eigen::Vector4f(2, 0, 0, 1));
		EXPECT_FALSE(joined->hasHalfedgeColors());
		// (1, 0, 0) turned a quarter about z.
		const Eigen::Vector3d expected = recompute ? Eigen::Vector3d(0, 0, 1) : Eigen::Vector3d(0, 1, 0);
		EXPECT_TRUE(joined->vertexNormal(3).isApprox(expected)) << recompute << ": " << joined->vertexNormal(3).transpose();
		EXPECT_TRUE(joined->faceNormal(1).isApprox(Eigen::Vector3d(0, 0, 1)));
	}
	// The inputs are only read.
	EXPECT_EQ(a->numberOfVertices(), 3);
	EXPECT_TRUE(b->matrixToWorld().isApprox(turned()));
}

TEST(CombineMeshesAlgorithm, NothingToCombineFailsWithoutOutput)
{
	Log::ScopedCapture capture;
	CombineMeshesAlgorithm combiner({nullptr});
	combiner.compute();
	EXPECT_EQ(combiner.status(), Algorithm::Failed);
	EXPECT_TRUE(combiner.takeOutput().empty());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to combine meshes: no mesh given"});

	CombinePointCloudsAlgorithm clouds({});
	clouds.compute();
	EXPECT_EQ(clouds.status(), Algorithm::Failed);
	EXPECT_TRUE(clouds.takeOutput().empty());
}

// A cancel is the user's choice, not a failure: no error line, no output, the meshes as they were.
TEST(CombineMeshesAlgorithm, ACancelFailsWithoutOutputOrErrorLine)
{
	const auto a = triangle("a", 1);
	const auto b = triangle("b", 2);
	// At the first report, between the meshes, and at the last report, after the last mesh was joined.
	for (const int step : {0, 1, 2})
	{
		TestProgress progress(step);
		Log::ScopedCapture capture;
		CombineMeshesAlgorithm combiner({a.get(), b.get()});
		combiner.setProgress(&progress);
		combiner.compute();
		EXPECT_TRUE(progress.canceled()) << step;
		EXPECT_EQ(combiner.status(), Algorithm::Failed) << step;
		EXPECT_TRUE(combiner.canceled()) << step;
		EXPECT_TRUE(combiner.takeOutput().empty());
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{}) << step;
		EXPECT_EQ(progress.openTasks(), 0) << step;
		for (const Mesh* mesh : {a.get(), b.get()})
		{
			EXPECT_EQ(mesh->numberOfVertices(), 3);
			EXPECT_EQ(mesh->numberOfFaces(), 1);
			EXPECT_TRUE(mesh->matrixToWorld().isIdentity());
		}

		combiner.setProgress(nullptr);
		combiner.compute();
		EXPECT_EQ(combiner.status(), Algorithm::Success) << step;
		EXPECT_FALSE(combiner.canceled()) << step;
	}
}

// A receiver of the progress (a host handling events) may delete a mesh the combiner still reads:
// the one just joined, or one after it; a later run finds it gone too.
TEST(CombineMeshesAlgorithm, AMeshDeletedDuringTheRunFailsItWithoutOutput)
{
	for (const int deleted : {0, 1})
	{
		SCOPED_TRACE(deleted);
		std::unique_ptr<Mesh> meshes[] = {triangle("a", 1), triangle("b", 2)};
		HostAtStep progress("Combining meshes", 1, [&] { meshes[deleted].reset(); });
		Log::ScopedCapture capture;
		CombineMeshesAlgorithm combiner({meshes[0].get(), meshes[1].get()});
		combiner.setProgress(&progress);
		combiner.compute();
		EXPECT_EQ(combiner.status(), Algorithm::Failed);
		EXPECT_TRUE(combiner.takeOutput().empty());
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to combine meshes: a mesh was deleted"});
		combiner.setProgress(nullptr);
		combiner.compute();
		EXPECT_EQ(combiner.status(), Algorithm::Failed);
		EXPECT_EQ(capture.texts(Log::Error).size(), 2u);
	}
}

// A receiver of the progress may give a mesh already joined another surface: the output keeps
// what the mesh had when it was joined, its attributes included.
TEST(CombineMeshesAlgorithm, AMeshChangedAfterItWasJoinedKeepsWhatItWasThen)
{
	auto a = triangle("a", 1);
	auto b = triangle("b", 2);
	HostAtStep progress("Combining meshes", 1, [&a] {
		a->setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
		a->setFaceLabel(0, 7, true);
		a->setFaceLabel(1, 7, true);
	});
	Log::ScopedCapture capture;
	CombineMeshesAlgorithm combiner({a.get(), b.get()});
	combiner.recomputeNormals = false;
	combiner.setProgress(&progress);
	combiner.compute();
	EXPECT_TRUE(capture.texts(Log::Error).empty()) << capture.texts(Log::Error).front();
	ASSERT_EQ(combiner.status(), Algorithm::Success);
	std::unique_ptr<Mesh> joined = combiner.takeOutput().extractFirst<Mesh>();
	ASSERT_NE(joined, nullptr);
	ASSERT_EQ(joined->numberOfFaces(), 2);
	EXPECT_EQ(joined->faceLabels(), (std::vector<unsigned>{1, 2}));
	ASSERT_TRUE(joined->hasVertexColors());
	EXPECT_EQ(joined->vertexColor(0), Eigen::Vector4f(1, 0, 0, 1));
	ASSERT_TRUE(joined->hasVertexNormals());
	EXPECT_TRUE(joined->vertexNormal(0).isApprox(Eigen::Vector3d(0, 0, 1)));
}

TEST(CombinePointCloudsAlgorithm, JoinsCloudsInTheWorldKeepingNormalsAndDroppingPartialColours)
{
	const std::vector<Eigen::Vector3d> points = {{1, 0, 0}, {0, 0, 2}};
	const std::vector<Eigen::Vector3d> normals = {{1, 0, 0}, {0, 0, 1}};
	const std::vector<Eigen::Vector4f> colors(2, Eigen::Vector4f::Ones());
	PointCloud a(points, &normals, &colors, "a");
	PointCloud b(points, &normals, nullptr, "b");
	b.setMatrix(turned());

	CombinePointCloudsAlgorithm combiner({&a, &b});
	combiner.compute();
	ASSERT_EQ(combiner.status(), Algorithm::Success);
	std::unique_ptr<PointCloud> joined = combiner.takeOutput().extractFirst<PointCloud>();
	ASSERT_NE(joined, nullptr);
	EXPECT_EQ(joined->name(), "a");
	ASSERT_EQ(joined->size(), 4);
	EXPECT_TRUE(joined->point(0).isApprox(Eigen::Vector3d(1, 0, 0)));
	EXPECT_TRUE(joined->point(2).isApprox(Eigen::Vector3d(10, 1, 0)));
	EXPECT_TRUE(joined->normal(2).isApprox(Eigen::Vector3d(0, 1, 0)));
	EXPECT_FALSE(joined->hasColors());
	EXPECT_TRUE(joined->matrixToWorld().isIdentity());
}

TEST(CombinePointCloudsAlgorithm, APointWithoutAPlaceInTheWorldFailsWithoutOutput)
{
	// An infinite coordinate is a valid point, but turning it gives 0 · ∞ in the other axes.
	const std::vector<Eigen::Vector3d> points = {{1, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0}};
	PointCloud a(std::vector<Eigen::Vector3d>{{0, 0, 0}}, nullptr, nullptr, "a");
	PointCloud b(points, nullptr, nullptr, "b");
	b.setMatrix(turned());

	Log::ScopedCapture capture;
	CombinePointCloudsAlgorithm combiner({&a, &b});
	combiner.compute();
	EXPECT_EQ(combiner.status(), Algorithm::Failed);
	EXPECT_TRUE(combiner.takeOutput().empty());
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to combine point clouds: point 1 of 'b' has no place in the world (a coordinate is NaN there)"});
}

TEST(CombineMeshesAlgorithm, AMirroringMatrixKeepsTheOutsideOutside)
{
	// A closed tetrahedron whose faces turn outwards, placed mirrored in x.
	auto tetrahedron = std::make_unique<Mesh>("mirrored");
	tetrahedron->setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
	for (Mesh::Index f = 0; f < 4; ++f)
		for (Mesh::Index v : tetrahedron->faceVertices(f))
			tetrahedron->setHalfedgeColor(v, f, Eigen::Vector4f(float(v), float(f), 0, 1));
	tetrahedron->computeFaceNormals();
	Eigen::Matrix4d mirror = Eigen::Matrix4d::Identity();
	mirror(0, 0) = -1;
	tetrahedron->setMatrix(mirror);

	for (const bool recompute : {false, true})
	{
		CombineMeshesAlgorithm combiner({tetrahedron.get()});
		combiner.recomputeNormals = recompute;
		combiner.compute();
		ASSERT_EQ(combiner.status(), Algorithm::Success);
		const std::unique_ptr<Mesh> joined = combiner.takeOutput().extractFirst<Mesh>();
		ASSERT_NE(joined, nullptr);
		EXPECT_TRUE(joined->isWatertight(false));
		// Six times the enclosed volume, positive while the faces turn outwards.
		double volume = 0.0;
		for (const Mesh::Face& f : joined->faces())
			volume += joined->vertex(f[0]).dot(joined->vertex(f[1]).cross(joined->vertex(f[2])));
		EXPECT_NEAR(volume, 1.0, 1e-12) << recompute;
		// The bottom face looked down before the mirror and still does.
		EXPECT_TRUE(joined->faceNormal(0).isApprox(Eigen::Vector3d(0, 0, -1))) << recompute << ": " << joined->faceNormal(0).transpose();
		for (Mesh::Index f = 0; f < 4; ++f)
			for (Mesh::Index v : joined->faceVertices(f))
				EXPECT_EQ(joined->halfedgeColor(v, f), Eigen::Vector4f(float(v), float(f), 0, 1)) << f << ", " << v;
	}
}

TEST(CombineMeshesAlgorithm, AVertexWithoutAPlaceInTheWorldIsNamed)
{
	auto a = triangle("a", 1);
	auto b = triangle("b", 2);
	b->setVertex(1, {std::numeric_limits<double>::infinity(), 0, 0});
	b->setMatrix(turned());

	Log::ScopedCapture capture;
	CombineMeshesAlgorithm combiner({a.get(), b.get()});
	combiner.compute();
	EXPECT_EQ(combiner.status(), Algorithm::Failed);
	EXPECT_TRUE(combiner.takeOutput().empty());
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Failed to combine meshes: vertex 1 of 'b' has no place in the world (a coordinate is NaN there)"});
}
