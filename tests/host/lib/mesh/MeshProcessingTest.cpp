/*
 * Runs small hand-built meshes through two operations: splitting into connected pieces, and
 * sampling into a point cloud. The splitting tests label the mesh first and hand that labelling to
 * the split, which checks it against the mesh it is given and returns no parts when the two
 * disagree. The sampling tests set the fields of an algorithm object, compute, look at the status,
 * and then take the output. Refusals are checked by the empty result and by the exact log texts,
 * so rewording a message means changing these tests too.
 */
#include "tests/support/LogCapture.h"
#include "host/lib/mesh/ConnectedComponents.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/algorithm/MeshToPointCloudAlgorithm.h"
#include "host/lib/mesh/PointCloud.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

using namespace Kestrion;
using MeshProcessing::ConnectedComponents;

namespace
{
// A turn of 0.3 radians about z plus a shift. It is not the identity, so a part or cloud that
// dropped its mesh's matrix would fail the comparison with it.
Eigen::Matrix4d placement()
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(5, -2, 1);
	return m;
}

// Three pieces listed out of order: a triangle (vertices 4, 6, 1), a quad of two triangles
// (0, 2, 5, 7) and the lone vertex 3.
std::unique_ptr<Mesh> threePieces()
{
	auto mesh = std::make_unique<Mesh>("pieces");
	std::vector<Eigen::Vector3d> v{{0, 0, 0}, {10, 0, 0}, {1, 0, 0}, {99, 99, 99}, {11, 0, 0}, {0, 1, 0}, {10, 1, 0}, {1, 1, 0}};
	// The triangle is face 0, yet its component gets number 1, because the quad holds vertex 0.
	// This keeps face order and component order apart in the checks.
	EXPECT_TRUE(mesh->setGeometry(v, {{4, 6, 1}, {0, 2, 7}, {7, 5, 0}}));
	mesh->setMatrixToWorld(placement());
	return mesh;
}

// Closed unit cube (12 faces) centred at the origin, with side 2.
std::unique_ptr<Mesh> cube()
{
	auto mesh = std::make_unique<Mesh>("cube");
	std::vector<Eigen::Vector3d> v;
	// The three low bits of i choose the signs of x, y and z: i = 5, binary 101, gives (1, -1, 1).
	for (int i = 0; i < 8; ++i)
		v.emplace_back(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
	EXPECT_TRUE(mesh->setGeometry(v, {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}}));
	return mesh;
}

// Computes and takes out the one cloud, or gives null when the run does not succeed. The algorithm
// object stays usable, so a test can change a setting and run it again.
std::unique_ptr<PointCloud> run(MeshToPointCloudAlgorithm& algorithm)
{
	algorithm.compute();
	if (algorithm.status() != Algorithm::Success)
		return nullptr;
	auto output = algorithm.takeOutput();
	EXPECT_EQ(output.size(), 1u);
	return output.extractFirst<PointCloud>();
}
}

TEST(ConnectedComponents, LabelsByLowestVertexAndSplitsInPlace)
{
	auto mesh = threePieces();
	const auto labelling = ConnectedComponents::labelConnectedComponents(*mesh);
	// Components are numbered by their lowest vertex: 0, 2, 5, 7 get label 0, then 1, 4, 6 get
	// label 1, and vertex 3 gets label 2. The counts 4, 3, 1 are indexed by label.
	EXPECT_EQ(labelling.vertexLabels, (std::vector<int>{0, 1, 0, 2, 1, 0, 1, 0}));
	EXPECT_EQ(labelling.vertexCounts, (std::vector<std::int64_t>{4, 3, 1}));

	// An empty list of components asks for all of them, in label order.
	const auto parts = ConnectedComponents::splitConnectedComponents(*mesh, {}, labelling);
	ASSERT_EQ(parts.size(), 3u);
	EXPECT_EQ(parts[0]->vertices(), (std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
	// Vertices keep their relative order and are renumbered from 0: 0, 2, 5, 7 become 0, 1, 2, 3,
	// so face (0, 2, 7) turns into (0, 1, 3) and (7, 5, 0) into (3, 2, 0). The corner order, and
	// so the winding, stays.
	EXPECT_EQ(parts[0]->faces(), (std::vector<Mesh::Face>{{0, 1, 3}, {3, 2, 0}}));
	EXPECT_EQ(parts[1]->vertices(), (std::vector<Eigen::Vector3d>{{10, 0, 0}, {11, 0, 0}, {10, 1, 0}}));
	EXPECT_EQ(parts[1]->faces(), (std::vector<Mesh::Face>{{1, 2, 0}}));
	EXPECT_EQ(parts[2]->numberOfVertices(), 1);
	EXPECT_EQ(parts[2]->numberOfFaces(), 0);
	for (const auto& part : parts)
	{
		EXPECT_TRUE(part->matrixToWorld().isApprox(placement()));
		EXPECT_EQ(part->name(), "pieces");
	}

	// Parts come in the order asked for, not in label order: the lone vertex first, then the quad.
	const auto chosen = ConnectedComponents::splitConnectedComponents(*mesh, {2, 0}, labelling);
	ASSERT_EQ(chosen.size(), 2u);
	EXPECT_EQ(chosen[0]->numberOfVertices(), 1);
	EXPECT_EQ(chosen[1]->numberOfVertices(), 4);

	EXPECT_TRUE(ConnectedComponents::labelConnectedComponents(Mesh()).vertexLabels.empty());
	EXPECT_TRUE(ConnectedComponents::splitConnectedComponents(Mesh(), {}, {}).empty());
}

TEST(ConnectedComponents, PartsKeepTheAttributesOfTheirElements)
{
	auto mesh = threePieces();
	mesh->computeFaceNormals();
	mesh->computeVertexNormals();
	ASSERT_TRUE(mesh->setFaceLabels({7, 8, 9}));
	std::vector<Eigen::Vector4f> vertexColors, halfedgeColors;
	// Each vertex gets its own red value and each halfedge its own green one, so an attribute
	// copied from the wrong element shows. Three faces of three corners make nine halfedges.
	for (int i = 0; i < 8; ++i)
		vertexColors.emplace_back(float(i), 0.f, 0.f, 1.f);
	for (int i = 0; i < 9; ++i)
		halfedgeColors.emplace_back(0.f, float(i), 0.f, 1.f);
	ASSERT_TRUE(mesh->setVertexColors(vertexColors));
	ASSERT_TRUE(mesh->setHalfedgeColors(halfedgeColors));

	// Asking for 1 before 0 makes a part's position differ from its label, so mixing up the two
	// would fail below.
	const auto parts = ConnectedComponents::splitConnectedComponents(*mesh, {1, 0, 2}, ConnectedComponents::labelConnectedComponents(*mesh));
	ASSERT_EQ(parts.size(), 3u);
	// The triangle holds face 0 and vertices 1, 4, 6; the quad faces 1, 2 and vertices 0, 2, 5, 7.
	const std::vector<std::vector<Mesh::Index>> vertexOf{{1, 4, 6}, {0, 2, 5, 7}, {3}};
	const std::vector<std::vector<Mesh::Index>> faceOf{{0}, {1, 2}, {}};
	for (size_t p = 0; p < parts.size(); ++p)
	{
		SCOPED_TRACE(p);
		const Mesh& part = *parts[p];
		// This holds for the lone vertex too: its part has no faces but still reports face
		// normals, face labels and halfedge colours, so having an attribute does not depend on
		// having elements.
		ASSERT_TRUE(part.hasFaceNormals() && part.hasVertexNormals() && part.hasFaceLabels() && part.hasVertexColors() &&
					part.hasHalfedgeColors());
		for (size_t i = 0; i < vertexOf[p].size(); ++i)
		{
			const auto local = static_cast<Mesh::Index>(i);
			EXPECT_EQ(part.vertexNormal(local), mesh->vertexNormal(vertexOf[p][i]));
			EXPECT_EQ(part.vertexColor(local), mesh->vertexColor(vertexOf[p][i]));
		}
		for (size_t i = 0; i < faceOf[p].size(); ++i)
		{
			const auto local = static_cast<Mesh::Index>(i);
			const Mesh::Index original = faceOf[p][i];
			EXPECT_EQ(part.faceNormal(local), mesh->faceNormal(original));
			EXPECT_EQ(part.faceLabel(local), mesh->faceLabel(original));
			// A halfedge colour is addressed by a vertex and a face. Corner c of the part's face
			// stands for corner c of the original face, because splitting keeps the corner order.
			for (int c = 0; c < 3; ++c)
				EXPECT_EQ(part.halfedgeColor(part.faceVertices(local)[c], local),
					mesh->halfedgeColor(mesh->faceVertices(original)[c], original));
		}
	}

	// A mesh without attributes gives parts without them.
	const auto plain = ConnectedComponents::splitConnectedComponents(*threePieces(), {}, ConnectedComponents::labelConnectedComponents(*mesh));
	// The labelling was made on another mesh object with the same geometry. It is accepted because
	// its contents fit, whichever object it came from.
	ASSERT_EQ(plain.size(), 3u);
	EXPECT_FALSE(plain[0]->hasFaceNormals() || plain[0]->hasVertexNormals() || plain[0]->hasFaceLabels() ||
				 plain[0]->hasVertexColors() || plain[0]->hasHalfedgeColors());
}

TEST(ConnectedComponents, RefusesAForeignLabellingOrABadLabel)
{
	Log::ScopedCapture capture(3);
	auto mesh = threePieces();
	const auto labelling = ConnectedComponents::labelConnectedComponents(*mesh);
	EXPECT_TRUE(ConnectedComponents::splitConnectedComponents(Mesh(), {}, labelling).empty());
	// Valid labels here are 0 to 2, so 3 is the first one out of range.
	EXPECT_TRUE(ConnectedComponents::splitConnectedComponents(*mesh, {3}, labelling).empty());
	// Counts that are not those of the labels: a negative one threw from the reservation of the
	// pieces (std::length_error out of the call), a huge one asked for all the memory there is.
	for (std::int64_t count : {std::int64_t(-1), std::int64_t(1) << 60})
	{
		auto miscounted = labelling;
		miscounted.vertexCounts[1] = count;
		EXPECT_TRUE(ConnectedComponents::splitConnectedComponents(*mesh, {}, miscounted).empty());
	}
	// A face added since the labelling joins its pieces: no piece could hold it.
	ASSERT_EQ(mesh->addFace(1, 3, 0), 3);
	// The mesh still has 8 vertices and the counts still fit the labels, so only a look at the
	// corners of the faces can tell that the labelling is out of date.
	EXPECT_TRUE(ConnectedComponents::splitConnectedComponents(*mesh, {}, labelling).empty());
	EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Failed to split a mesh: the labelling has 8 vertices, the mesh 0",
														 "Failed to split a mesh: component 3 asked for, it has 3",
														 "Failed to split a mesh: the labelling counts -1 vertices in component 1, its labels 3",
														 "Failed to split a mesh: the labelling counts 1152921504606846976 vertices in component 1, its labels 3",
														 "Failed to split a mesh: face 3 (1, 3, 0) has its corners in components 1, 2 and 0"}));
}

TEST(MeshToPointCloudAlgorithm, VerticesOrSeededAreaWeightedSurfacePoints)
{
	auto mesh = threePieces();
	MeshToPointCloudAlgorithm vertices(*mesh);
	auto cloud = run(vertices);
	ASSERT_TRUE(cloud);
	// With the sampling left at its default, the cloud takes the mesh's vertices in their order,
	// including the one on no face.
	EXPECT_EQ(cloud->points(), mesh->vertices());
	EXPECT_TRUE(cloud->matrixToWorld().isApprox(placement()));

	// The cube has area 24 and a squared diagonal of 12: 0.002 asks for 1000 points.
	auto box = cube();
	MeshToPointCloudAlgorithm surface(*box);
	surface.sampling = MeshToPointCloudAlgorithm::Surface;
	// The density is relative to the squared diagonal of the bounds: 0.002 * 12 = 0.024 of area
	// per point, and 24 / 0.024 = 1000.
	surface.areaPerPoint = 0.002;
	surface.seed = 4;
	cloud = run(surface);
	ASSERT_TRUE(cloud);
	ASSERT_EQ(cloud->size(), 1000);
	int onTop = 0;
	for (const auto& p : cloud->points())
	{
		// On the surface of this cube the largest absolute coordinate is 1; inside it would be
		// smaller, outside larger.
		EXPECT_NEAR(p.cwiseAbs().maxCoeff(), 1.0, 1e-12) << p.transpose();
		onTop += p.z() > 1.0 - 1e-12 ? 1 : 0;
	}
	// The count on one face has a standard deviation of about 12, so a tolerance of 40 leaves room
	// for another random sequence but not for a wrong weighting.
	EXPECT_NEAR(onTop, 1000 / 6, 40); // each face holds a sixth of the area

	// The seed is unchanged, so a second run has to start the random sequence afresh rather than
	// carry on where the first one stopped.
	auto again = run(surface);
	EXPECT_EQ(again->points(), cloud->points());
	surface.seed = 5;
	EXPECT_NE(run(surface)->points(), cloud->points());
}

TEST(MeshToPointCloudAlgorithm, SurfaceDensityFollowsArea)
{
	// Two triangles of areas 1 and 3 far apart: about a quarter of the points land on the first.
	Mesh mesh;
	ASSERT_TRUE(mesh.setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {10, 0, 0}, {13, 0, 0}, {10, 2, 0}}, {{0, 1, 2}, {3, 4, 5}}));
	MeshToPointCloudAlgorithm algorithm(mesh);
	algorithm.sampling = MeshToPointCloudAlgorithm::Surface;
	// Works back from the wanted count: the total area is 4, the squared diagonal 13² + 2² = 173,
	// and 4 / (173 * 4000) gives exactly the density that asks for 4000 points.
	algorithm.areaPerPoint = 4.0 / (mesh.boundsLocal().extent().squaredNorm() * 4000.0);
	auto cloud = run(algorithm);
	ASSERT_TRUE(cloud);
	ASSERT_EQ(cloud->size(), 4000);
	// The first triangle ends at x = 1 and the second begins at x = 10, so x < 5 tells them apart.
	const auto small = std::count_if(cloud->points().begin(), cloud->points().end(), [](const Eigen::Vector3d& p) { return p.x() < 5; });
	EXPECT_NEAR(static_cast<double>(small), 1000.0, 90.0);
}

TEST(MeshToPointCloudAlgorithm, RefusesBadDensities)
{
	Log::ScopedCapture capture(3);
	auto box = cube();
	MeshToPointCloudAlgorithm algorithm(*box);
	algorithm.sampling = MeshToPointCloudAlgorithm::Surface;
	// NaN is false in every ordered comparison, so a test for "not above zero" catches it where
	// "zero or below" would let it through.
	for (double bad : {0.0, -1.0, std::nan("")})
	{
		algorithm.areaPerPoint = bad;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(algorithm.takeOutput().size(), 0u);
	}
	// That is 1.2e-11 of area per point, or about 2e12 points for the cube, far over the limit of
	// 50000000 named in the message.
	algorithm.areaPerPoint = 1e-12;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Failed);
	const auto texts = capture.texts();
	ASSERT_EQ(texts.size(), 4u);
	EXPECT_EQ(texts[0], "Failed to sample the mesh surface: areaPerPoint must be positive, not 0");
	EXPECT_EQ(texts[2], "Failed to sample the mesh surface: areaPerPoint must be positive, not nan");
	EXPECT_EQ(texts[3], "Failed to sample the mesh surface: areaPerPoint 1e-12 asks for more than 50000000 points");
}

TEST(MeshToPointCloudAlgorithm, RefusesASurfaceOfNoFiniteSize)
{
	// A vertex at infinity makes the diagonal, and with it the density, infinite; in a face it
	// makes the area infinite or no number. Either left no point to draw, reported as a success.
	auto cube = ::cube();
	std::vector<Eigen::Vector3d> outlying = cube->vertices();
	outlying.emplace_back(std::numeric_limits<double>::infinity(), 0, 0);
	std::vector<Mesh::Face> faces = cube->faces();
	Mesh loose, inFace;
	ASSERT_TRUE(loose.setGeometry(outlying, faces));
	// Index 8 is the outlying vertex, appended after the cube's 0 to 7. In the first mesh it only
	// stretches the bounds; here it is also the corner of a face.
	faces.push_back({0, 1, 8});
	ASSERT_TRUE(inFace.setGeometry(outlying, faces));
	for (const Mesh* mesh : {&loose, &inFace})
	{
		Log::ScopedCapture capture(3);
		MeshToPointCloudAlgorithm algorithm(*mesh);
		algorithm.sampling = MeshToPointCloudAlgorithm::Surface;
		algorithm.areaPerPoint = 0.002;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Failed);
		EXPECT_EQ(algorithm.takeOutput().size(), 0u);
		ASSERT_EQ(capture.texts().size(), 1u);
		// Searching backwards from position 0 can match only at the start, so this checks the
		// prefix and leaves the rest of the message free.
		EXPECT_EQ(capture.texts()[0].rfind("Failed to sample the mesh surface: its size is not finite", 0), 0u) << capture.texts()[0];
	}
}

TEST(MeshToPointCloudAlgorithm, ASurfaceWithAreaGetsAPointHoweverLargeTheMesh)
{
	// Area 0.5 over a diagonal of 1e200: its square passes the largest double, and the wanted
	// count, the area over it, came out 0, so the run handed out an empty cloud as a success.
	Mesh sliver;
	ASSERT_TRUE(sliver.setGeometry({{0, 0, 0}, {1e200, 0, 0}, {0, 1e-200, 0}}, {{0, 1, 2}}));
	MeshToPointCloudAlgorithm algorithm(sliver);
	algorithm.sampling = MeshToPointCloudAlgorithm::Surface;
	algorithm.areaPerPoint = 0.002;
	auto cloud = run(algorithm);
	ASSERT_TRUE(cloud);
	// The true quotient is about 2.5e-398, which a double holds as 0. A surface that has area
	// still gets one point.
	EXPECT_EQ(cloud->size(), 1);
}
