/*
 * Checks a triangle mesh through its public calls: normals, closedness, refusal of bad input,
 * colours and labels, bounds, change and deletion signals, and copies. Most tests start from one
 * small tetrahedron, make an edit, and then check the returned value as well as what the mesh
 * holds afterwards. The common rule is that a refused edit changes nothing and reports its reason,
 * while per-element attributes grow with added elements and are dropped when the geometry is
 * replaced. The last tests run the process out of memory in a child process and build a mesh from
 * loose triangles.
 */
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/TriangleSoup.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <new>

using namespace Kestrion;

namespace
{
// Unit right-angled tetrahedron, faces wound outwards.
std::unique_ptr<Mesh> tetrahedron()
{
	auto mesh = std::make_unique<Mesh>("tetra");
	// Faces 0, 1 and 2 lie in the planes z = 0, y = 0 and x = 0, and face 3 is the slanted one
	// opposite vertex 0. Other tests rely on these numbers and on the winding.
	EXPECT_TRUE(mesh->setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}));
	return mesh;
}

// A NaN in the difference makes the comparison false, so a normal that came out as no number fails
// here too.
void expectNear(const Eigen::Vector3d& actual, const Eigen::Vector3d& expected, double tolerance = 1e-12)
{
	EXPECT_LT((actual - expected).norm(), tolerance) << actual.transpose() << " vs " << expected.transpose();
}
}

TEST(Mesh, TetrahedronBasicsAndNormals)
{
	auto mesh = tetrahedron();
	EXPECT_EQ(mesh->kind(), Data::MeshKind);
	// Pins the number behind the enumerator, so that inserting or reordering kinds shows up as a
	// failure.
	EXPECT_EQ(static_cast<int>(mesh->kind()), 8);
	EXPECT_EQ(mesh->numberOfVertices(), 4);
	EXPECT_EQ(mesh->numberOfFaces(), 4);
	EXPECT_EQ(mesh->faceVertices(3), (Mesh::Face{1, 2, 3}));
	EXPECT_EQ(mesh->describe(), "Mesh 'tetra' (4 vertices, 4 faces)");

	EXPECT_FALSE(mesh->hasFaceNormals());
	mesh->computeFaceNormals();
	ASSERT_TRUE(mesh->hasFaceNormals());
	// Face 0 is wound (0, 2, 1), and (0, 1, 0) x (1, 0, 0) = (0, 0, -1), which points out of the
	// solid.
	expectNear(mesh->faceNormal(0), {0, 0, -1});
	expectNear(mesh->faceNormal(3), Eigen::Vector3d(1, 1, 1).normalized());

	// Area weighting: at vertex 3 the two unit-area side faces cancel against the slanted face.
	mesh->computeVertexNormals();
	expectNear(mesh->vertexNormal(0), Eigen::Vector3d(-1, -1, -1).normalized());
	// The cross products serve as weights: (1, 1, 1) + (0, -1, 0) + (-1, 0, 0) = (0, 0, 1). Adding
	// unit normals instead would tilt the result away from z.
	expectNear(mesh->vertexNormal(3), {0, 0, 1});
}

TEST(Mesh, NormalsAreTheSameAtEverySize)
{
	// Past about 1e77 the squared length of a face's cross product overflows, past about 1e154
	// the cross product itself, and below about 1e-77 they underflow to zero; below about 1e-308
	// (subnormal sizes) the scale that brings a face near 1 is itself past the largest double.
	const auto unit = tetrahedron();
	unit->computeFaceNormals();
	unit->computeVertexNormals();
	// The scales are about 3e-151, 2e90, 3e156 and 8e-320, one for each range named above. As
	// powers of two they scale these small whole coordinates without rounding, so a deviation can
	// only come from computing the normals.
	for (const double scale : {std::ldexp(1.0, -500), std::ldexp(1.0, 300), std::ldexp(1.0, 520), std::ldexp(1.0, -1060)})
	{
		SCOPED_TRACE(scale);
		auto mesh = tetrahedron();
		// The shift by (1, 2, 3) leaves the normals alone, since they depend on differences
		// between corners, but keeps vertex 0 from staying at the origin at every scale.
		for (Mesh::Index i = 0; i < mesh->numberOfVertices(); ++i)
			mesh->setVertex(i, (mesh->vertex(i) + Eigen::Vector3d(1, 2, 3)) * scale);
		mesh->computeFaceNormals();
		mesh->computeVertexNormals();
		for (Mesh::Index f = 0; f < mesh->numberOfFaces(); ++f)
			expectNear(mesh->faceNormal(f), unit->faceNormal(f));
		for (Mesh::Index i = 0; i < mesh->numberOfVertices(); ++i)
			expectNear(mesh->vertexNormal(i), unit->vertexNormal(i));
		// Once face normals exist, an added face gets its own at once. Wound (0, 1, 2), it points
		// up where face 0, wound (0, 2, 1), points down.
		EXPECT_EQ(mesh->addFace(0, 1, 2), 4);
		expectNear(mesh->faceNormal(4), {0, 0, 1});
	}
	// A vertex on no face, far off or infinitely far, does not set the size the faces are
	// measured at: small faces kept their face normals but lost their vertex normals to underflow.
	for (const double far : {1.0, std::numeric_limits<double>::infinity()})
	{
		SCOPED_TRACE(far);
		auto mesh = tetrahedron();
		for (Mesh::Index i = 0; i < mesh->numberOfVertices(); ++i)
			mesh->setVertex(i, mesh->vertex(i) * std::ldexp(1.0, -500));
		// Even at 1.0 this vertex is about 3e150 times as far out as the tetrahedron is large, so
		// a scale taken from all vertices would push the faces' cross products down to zero.
		mesh->addVertex(Eigen::Vector3d(far, 0, 0));
		mesh->computeVertexNormals();
		for (Mesh::Index i = 0; i < 4; ++i)
			expectNear(mesh->vertexNormal(i), unit->vertexNormal(i));
		expectNear(mesh->vertexNormal(4), Eigen::Vector3d::Zero());
	}
}

TEST(Mesh, NormalsOfFacesFarApartInSizeOrWiderThanTheLargestDouble)
{
	const auto unit = tetrahedron();
	unit->computeFaceNormals();
	unit->computeVertexNormals();
	// A tiny tetrahedron beside a huge one: each vertex weighs its own faces against each other,
	// not against the huge faces it is not on.
	auto mesh = tetrahedron();
	for (Mesh::Index i = 0; i < 4; ++i)
		mesh->setVertex(i, mesh->vertex(i) * std::ldexp(1.0, -500));
	for (Mesh::Index i = 0; i < 4; ++i)
		mesh->addVertex(unit->vertex(i) * std::ldexp(1.0, 500));
	// The second tetrahedron's vertices follow the first four, so its faces are shifted by 4: (1,
	// 2, 3) becomes (5, 6, 7).
	for (const Mesh::Face& face : unit->faces())
		mesh->addFace(face[0] + 4, face[1] + 4, face[2] + 4);
	mesh->computeFaceNormals();
	mesh->computeVertexNormals();
	for (Mesh::Index i = 0; i < 8; ++i)
		expectNear(mesh->vertexNormal(i), unit->vertexNormal(i % 4));

	// Corners further apart than the largest double: the sides overflow, but the face has a
	// direction all the same.
	Mesh wide;
	// The first side is 3e308 long, past the largest double of about 1.8e308, so a plain
	// subtraction of the corners gives infinity.
	ASSERT_TRUE(wide.setGeometry({{-1.5e308, 0, 0}, {1.5e308, 0, 0}, {0, 1e308, 0}}, {{0, 1, 2}}));
	wide.computeFaceNormals();
	wide.computeVertexNormals();
	expectNear(wide.faceNormal(0), {0, 0, 1});
	for (Mesh::Index i = 0; i < 3; ++i)
		expectNear(wide.vertexNormal(i), {0, 0, 1});
	// The reversed winding must flip the normal, this time through the path that computes a single
	// added face.
	EXPECT_EQ(wide.addFace(1, 0, 2), 1);
	expectNear(wide.faceNormal(1), {0, 0, -1});
}

TEST(Mesh, DegenerateFaceAndIsolatedVertexGetZeroNormals)
{
	Mesh mesh;
	// The corners differ as indices, so the face is accepted, but they lie on one line and its
	// cross product is zero. Vertex 3 is on no face. Both must end as zero vectors, not as NaN
	// from dividing by a zero length.
	mesh.setGeometry({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 5, 5}}, {{0, 1, 2}});
	mesh.computeFaceNormals();
	mesh.computeVertexNormals();
	expectNear(mesh.faceNormal(0), Eigen::Vector3d::Zero());
	expectNear(mesh.vertexNormal(3), Eigen::Vector3d::Zero());
}

TEST(Mesh, ClosedAndWatertight)
{
	struct Case
	{
		const char* what;
		std::vector<Mesh::Face> faces;
		// True when each edge lies on exactly two faces, whichever way those run along it.
		bool closed;
		// Asks in addition that the two faces of an edge run along it in opposite directions. The
		// flipped face breaks this: (0, 1, 2) and (0, 1, 3) both go from 0 to 1.
		bool watertight;
	};
	const std::vector<Case> cases = {
		{"tetrahedron", {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}, true, true},
		{"one face missing", {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}}, false, false},
		{"one face flipped", {{0, 1, 2}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}, true, false},
		{"edge on three faces", {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 1, 4}}, false, false},
		{"no faces", {}, false, false},
	};
	for (const auto& c : cases)
	{
		Mesh mesh;
		// Vertex 4 is on no face in four of the five cases, and the plain tetrahedron still counts
		// as closed: loose vertices do not matter. A mesh without faces counts as open.
		ASSERT_TRUE(mesh.setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}, c.faces)) << c.what;
		EXPECT_EQ(mesh.isClosed(), c.closed) << c.what;
		EXPECT_EQ(mesh.isWatertight(false), c.watertight) << c.what;
	}
}

TEST(Mesh, WatertightCanLogItsReason)
{
	Mesh mesh("flipped");
	mesh.setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
	Log::ScopedCapture capture;
	// The argument only decides whether the reason is logged; the answer is the same either way.
	EXPECT_FALSE(mesh.isWatertight(false));
	EXPECT_TRUE(capture.texts().empty());
	EXPECT_FALSE(mesh.isWatertight(true));
	EXPECT_EQ(capture.texts(),
		std::vector<std::string>{"Mesh 'flipped' is not consistently oriented: both faces run along edge (0, 1) in the same direction"});
}

TEST(Mesh, BadIndicesAreRefusedWithAnError)
{
	auto mesh = tetrahedron();
	Log::ScopedCapture capture;

	// A read out of range gives NaN coordinates and a face read gives -1 for each corner, so the
	// caller gets values that cannot pass for real ones.
	EXPECT_TRUE(mesh->vertex(4).hasNaN());
	EXPECT_TRUE(mesh->vertex(-1).hasNaN());
	EXPECT_FALSE(mesh->setVertex(4, {1, 1, 1}));
	EXPECT_EQ(mesh->faceVertices(7), (Mesh::Face{-1, -1, -1}));
	EXPECT_EQ(mesh->addFace(0, 1, 4), -1);
	// A face that names the same vertex twice is refused like one with an index out of range.
	EXPECT_EQ(mesh->addFace(0, 1, 1), -1);
	EXPECT_FALSE(mesh->setVertexColor(-3, Eigen::Vector4f::Ones()));
	EXPECT_FALSE(mesh->setHalfedgeColor(3, 0, Eigen::Vector4f::Ones())); // vertex 3 is no corner of face 0
	// Eight bad calls above, one error each: two vertex reads, a vertex write, a face read, two
	// added faces and two colours. Entry 4 is therefore the first refused face.
	EXPECT_EQ(capture.texts(Log::Error).size(), 8u);
	EXPECT_EQ(capture.texts(Log::Error).front(), "Failed to read a vertex of mesh 'tetra': vertex index 4 is out of range (4 vertices)");
	EXPECT_EQ(capture.texts(Log::Error)[4], "Failed to add face (0, 1, 4) to mesh 'tetra': vertex index 4 is out of range (4 vertices)");

	// Nothing changed.
	EXPECT_EQ(mesh->numberOfFaces(), 4);
	// A refused colour must not leave an array of default colours behind, or the mesh would claim
	// to be coloured.
	EXPECT_FALSE(mesh->hasVertexColors());
	EXPECT_FALSE(mesh->hasHalfedgeColors());
	EXPECT_TRUE(mesh->isWatertight(false));
}

TEST(Mesh, NaNGeometryIsRefusedAndNothingIsLost)
{
	auto mesh = tetrahedron();
	const double nan = std::nan("");
	Log::ScopedCapture capture;
	EXPECT_FALSE(mesh->setVertex(1, {nan, 0, 0}));
	EXPECT_EQ(mesh->vertex(1), Eigen::Vector3d(1, 0, 0));
	EXPECT_EQ(mesh->addVertex({0, nan, 0}), -1);
	EXPECT_EQ(mesh->numberOfVertices(), 4);

	// setGeometry checks everything before it touches anything.
	EXPECT_FALSE(mesh->setGeometry({{0, 0, 0}, {0, 0, nan}, {1, 1, 1}}, {{0, 1, 2}}));
	// The vertices are fine here and only the last face names a fourth vertex, so storing the
	// vertices before checking the faces would lose the old geometry.
	EXPECT_FALSE(mesh->setGeometry({{0, 0, 0}, {1, 0, 0}, {1, 1, 1}}, {{0, 1, 2}, {0, 1, 3}}));
	EXPECT_EQ(mesh->numberOfVertices(), 4);
	EXPECT_EQ(mesh->numberOfFaces(), 4);
	EXPECT_EQ(capture.texts(Log::Error).back(),
		"Failed to set the geometry of mesh 'tetra': face 1 (0, 1, 3) is invalid for 3 vertices");
	// The first culprit is named, whatever else is wrong after it.
	const std::vector<Eigen::Vector3d> three = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}};
	EXPECT_EQ(Mesh::geometryProblem({{0, 0, 0}, {nan, 0, 0}, {0, nan, 0}}, {{0, 1, 2}}), "vertex 1 has a NaN coordinate");
	// Face 1 repeats a corner and face 2 has a negative index. The lower face number decides, not
	// the kind of problem.
	EXPECT_EQ(Mesh::geometryProblem(three, {{0, 1, 2}, {0, 2, 2}, {-1, 1, 2}}), "face 1 (0, 2, 2) is invalid for 3 vertices");
	EXPECT_EQ(Mesh::geometryProblem(three, {{0, 1, 2}, {2, 1, -1}}), "face 1 (2, 1, -1) is invalid for 3 vertices");
	EXPECT_EQ(Mesh::geometryProblem(three, {{1, 1, 0}}), "face 0 (1, 1, 0) is invalid for 3 vertices");
	// An empty text means that nothing is wrong. Two faces over the same vertices with opposite
	// winding are no problem at this level.
	EXPECT_EQ(Mesh::geometryProblem(three, {{0, 1, 2}, {2, 1, 0}}), "");
}

TEST(Mesh, LargeGeometryIsCheckedEverywhereAndReportedWithoutALogOnRequest)
{
	// Past the pieces that several threads check at once: a culprit in any piece is found, and
	// the first one is named even when a later piece holds another.
	const std::int64_t count = 600000;
	// All vertices coincide, which is allowed: the check looks at NaN coordinates and at indices,
	// not at the shape.
	std::vector<Eigen::Vector3d> vertices(static_cast<std::size_t>(count), Eigen::Vector3d::Zero());
	std::vector<Mesh::Face> faces;
	for (std::int64_t i = 0; i + 2 < count; ++i)
		faces.push_back({i, i + 1, i + 2});
	EXPECT_EQ(Mesh::geometryProblem(vertices, faces), "");
	std::vector<Mesh::Face> bad = faces;
	// The count is one past the last valid index, 599999. The second bad face lies further on and
	// must not be named, even if the thread that meets it finishes first.
	bad[550000] = {3, count, 4};
	bad[590000] = {5, 5, 6};
	EXPECT_EQ(Mesh::geometryProblem(vertices, bad), "face 550000 (3, 600000, 4) is invalid for 600000 vertices");
	std::vector<Eigen::Vector3d> nanVertices = vertices;
	nanVertices[300001].y() = std::nan("");
	EXPECT_EQ(Mesh::geometryProblem(nanVertices, faces), "vertex 300001 has a NaN coordinate");

	auto mesh = tetrahedron();
	Log::ScopedCapture capture;
	std::string problem;
	// This overload hands the reason back through the string and logs nothing, as the empty
	// capture confirms.
	EXPECT_FALSE(mesh->setGeometry(vertices, bad, problem));
	EXPECT_EQ(problem, "face 550000 (3, 600000, 4) is invalid for 600000 vertices");
	EXPECT_EQ(mesh->numberOfVertices(), 4);
	EXPECT_TRUE(capture.records().empty());
	// The string still holds the previous reason, so success has to clear it.
	EXPECT_TRUE(mesh->setGeometry(vertices, faces, problem));
	EXPECT_EQ(problem, "");
	EXPECT_EQ(mesh->numberOfFaces(), count - 2);
}

TEST(Mesh, FaceLabels)
{
	auto mesh = tetrahedron();
	Log::ScopedCapture capture;
	EXPECT_FALSE(mesh->hasFaceLabels());
	EXPECT_EQ(mesh->faceLabel(0), 0u);
	// The last argument says whether missing labels may be created. With false the call is refused
	// and the mesh stays unlabelled.
	EXPECT_FALSE(mesh->setFaceLabel(1, 7, false));
	EXPECT_FALSE(mesh->hasFaceLabels());
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to set the label of face 1 of mesh 'tetra': the mesh has no face labels"});

	EXPECT_TRUE(mesh->setFaceLabel(1, 7, true));
	EXPECT_TRUE(mesh->hasFaceLabels());
	// Creating the labels for face 1 gives the other faces label 0, the same value that an
	// unlabelled mesh reports.
	EXPECT_EQ(mesh->faceLabel(0), 0u);
	EXPECT_EQ(mesh->faceLabel(1), 7u);
	// The value 300 does not fit in one byte, so narrower storage would fail here.
	EXPECT_TRUE(mesh->setFaceLabel(2, 300, false));
	EXPECT_EQ(mesh->faceLabel(2), 300u);
	// Labels follow new faces.
	const auto v = mesh->addVertex({1, 1, 1});
	const auto f = mesh->addFace(1, 2, v);
	EXPECT_EQ(mesh->faceLabel(f), 0u);
	EXPECT_TRUE(mesh->setFaceLabel(f, 9, false));
}

TEST(Mesh, HalfedgeAndVertexColours)
{
	auto mesh = tetrahedron();
	EXPECT_FALSE(mesh->hasHalfedgeColors());
	const Eigen::Vector4f red(1, 0, 0, 1);
	const Eigen::Vector4f blue(0, 0, 1, 1);
	// Face 3 is (1, 2, 3): its three corners hold separate colours, and face 1 shares vertex 1.
	EXPECT_TRUE(mesh->setHalfedgeColor(2, 3, red));
	// The arguments are a vertex and then a face: this is the corner at vertex 1 in face 1. The
	// corner at the same vertex in face 3 must stay at zero.
	EXPECT_TRUE(mesh->setHalfedgeColor(1, 1, blue));
	EXPECT_TRUE(mesh->hasHalfedgeColors());
	EXPECT_EQ(mesh->halfedgeColor(2, 3), red);
	EXPECT_EQ(mesh->halfedgeColor(1, 3), Eigen::Vector4f::Zero());
	EXPECT_EQ(mesh->halfedgeColor(1, 1), blue);

	EXPECT_EQ(mesh->vertexColor(0), Eigen::Vector4f::Zero());
	EXPECT_TRUE(mesh->setVertexColor(3, red));
	EXPECT_EQ(mesh->vertexColor(3), red);
	EXPECT_EQ(mesh->vertexColor(0), Eigen::Vector4f::Zero());
	const auto v = mesh->addVertex({2, 2, 2});
	EXPECT_EQ(mesh->vertexColor(v), Eigen::Vector4f::Zero());
	const auto f = mesh->addFace(0, 1, v);
	// The three corners of an added face start at zero as well; without that growth this read
	// would go past the old twelve halfedges.
	EXPECT_EQ(mesh->halfedgeColor(v, f), Eigen::Vector4f::Zero());
}

TEST(Mesh, SetGeometryDropsAttributesOfTheOldElements)
{
	auto mesh = tetrahedron();
	mesh->computeFaceNormals();
	mesh->setFaceLabel(0, 1, true);
	mesh->setVertexColor(0, Eigen::Vector4f::Ones());
	mesh->setHalfedgeColor(0, 0, Eigen::Vector4f::Ones());
	// The new mesh has three vertices and one face, so arrays sized for the old four of each would
	// no longer match its elements.
	ASSERT_TRUE(mesh->setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
	EXPECT_FALSE(mesh->hasFaceNormals());
	EXPECT_FALSE(mesh->hasFaceLabels());
	EXPECT_FALSE(mesh->hasVertexColors());
	EXPECT_FALSE(mesh->hasHalfedgeColors());
}

TEST(Mesh, BoundsMapEveryVertexToWorld)
{
	auto mesh = tetrahedron();
	EXPECT_EQ(mesh->boundsLocal(), Geometry::AlignedBox(Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones()));

	// A 45° turn about z: mapping the local box's corners would give a box twice as tall in y.
	Eigen::Affine3d placement = Eigen::Translation3d(10, 0, 0) * Eigen::AngleAxisd(M_PI / 4, Eigen::Vector3d::UnitZ());
	mesh->setMatrixToWorld(placement.matrix());
	const double h = std::sqrt(0.5);
	const auto box = mesh->bounds();
	// The turn takes (1, 0, 0) to (h, h, 0) and (0, 1, 0) to (-h, h, 0), so y ends at h. The box
	// corner (1, 1, 0), where there is no vertex, would go to y = 2h.
	expectNear(box.min(), {10 - h, 0, 0});
	expectNear(box.max(), {10 + h, h, 1});
	EXPECT_EQ(mesh->boundsLocal(), Geometry::AlignedBox(Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones()));
	EXPECT_TRUE(Mesh().bounds().isEmpty());
}

TEST(Mesh, UpdateBracketEmitsOncePerOutermostBracket)
{
	auto mesh = tetrahedron();
	int changes = 0;
	mesh->signalChanged.connect([&] { ++changes; });

	mesh->setVertex(0, {0, 0, -1}); // edits alone emit nothing
	EXPECT_EQ(changes, 0);
	mesh->beginUpdate();
	mesh->beginUpdate();
	mesh->setVertex(1, {2, 0, 0});
	// Closes only the inner bracket. The change is announced when the outer one ends, once for all
	// edits made in between.
	mesh->endUpdate();
	EXPECT_EQ(changes, 0);
	EXPECT_TRUE(mesh->isUpdating());
	mesh->endUpdate();
	EXPECT_EQ(changes, 1);
	EXPECT_FALSE(mesh->isUpdating());

	Log::ScopedCapture capture;
	// An end without a beginning is reported and announces nothing.
	mesh->endUpdate();
	EXPECT_EQ(changes, 1);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to end an update of mesh 'tetra': no update is open"});
}

TEST(Mesh, CopyIsDeepAndStartsWithoutConnections)
{
	auto mesh = tetrahedron();
	mesh->setFaceLabel(2, 5, true);
	mesh->setVertexColor(1, Eigen::Vector4f::Ones());
	mesh->setHalfedgeColor(1, 3, Eigen::Vector4f::Ones());
	mesh->computeVertexNormals();
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m(0, 3) = 5;
	mesh->setMatrixToWorld(m);
	int changes = 0;
	mesh->signalChanged.connect([&] { ++changes; });
	// The copies are made while this update is open. They must come out with no open update of
	// their own, or they would wait for an end that nobody calls.
	mesh->beginUpdate();

	// Both copies are taken before the edits below, so an array shared with the original would
	// show the new values in them.
	const Mesh copy(*mesh);
	const auto cloned = mesh->clone();
	mesh->setVertex(0, {9, 9, 9});
	mesh->setFaceLabel(2, 6, false);
	mesh->setVertexColor(1, Eigen::Vector4f::Zero());
	mesh->endUpdate();
	EXPECT_EQ(changes, 1);

	for (const Mesh* c : std::vector<const Mesh*>{&copy, cloned.get()})
	{
		EXPECT_EQ(c->name(), "tetra");
		EXPECT_EQ(c->matrixToWorld(), m);
		EXPECT_EQ(c->vertex(0), Eigen::Vector3d::Zero());
		EXPECT_EQ(c->faceLabel(2), 5u);
		EXPECT_EQ(c->vertexColor(1), Eigen::Vector4f::Ones());
		EXPECT_EQ(c->halfedgeColor(1, 3), Eigen::Vector4f::Ones());
		EXPECT_TRUE(c->hasVertexNormals());
		EXPECT_FALSE(c->isUpdating());
		EXPECT_EQ(c->signalChanged.slotCount(), 0u);
		EXPECT_TRUE(c->isWatertight(false));
	}
}

TEST(Mesh, DeletionIsAnnouncedOnceWhileTheMeshIsWhole)
{
	auto mesh = tetrahedron();
	int calls = 0;
	Mesh::Index seen = -1;
	const Data* sender = nullptr;
	// The slot casts down to Mesh and counts its faces, so the signal has to be sent while the
	// Mesh part still exists. Sent from the base class destructor, it would come after the faces
	// are gone.
	mesh->signalDeleted.connect([&](const Data* d) {
		++calls;
		sender = d;
		seen = static_cast<const Mesh*>(d)->numberOfFaces();
	});
	// Kept for comparison only; the mesh is gone by the time it is used, and it is not followed.
	const Data* address = mesh.get();
	mesh.reset();
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(sender, address);
	EXPECT_EQ(seen, 4);
}

namespace
{
/// A mesh and a point cloud whose elements have room for one more while their colours have none,
/// each given one more element with no memory left to grow the colours: exits 0 when every edit
/// that runs out of memory leaves its object as it was, elements and colours in step.
[[noreturn]] void addElementsWithNoMemoryLeftForTheirColours()
{
	// One arena: a request the cap refuses may not be served from another thread's reserve.
	mallopt(M_ARENA_MAX, 1);
	constexpr std::size_t count = std::size_t(1) << 20;
	std::vector<Eigen::Vector3d> vertices;
	// Room for one more element lets the element itself be stored without allocating, so the
	// allocation that fails is the one for the colours. The vectors are moved into the mesh to
	// carry this spare room along.
	vertices.reserve(count + 1);
	vertices.assign(count, Eigen::Vector3d::Zero());
	std::vector<Mesh::Face> faces;
	faces.reserve(count + 1);
	faces.assign(count, Mesh::Face{0, 1, 2});
	Mesh mesh;
	mesh.setGeometry(std::move(vertices), std::move(faces));
	mesh.setHalfedgeColors(std::vector<Eigen::Vector4f>(3 * count, Eigen::Vector4f::Ones()));
	mesh.setVertexColors(std::vector<Eigen::Vector4f>(count, Eigen::Vector4f::Ones()));
	std::vector<Eigen::Vector3d> points;
	points.reserve(count + 1);
	points.assign(count, Eigen::Vector3d::Zero());
	const std::vector<Eigen::Vector4f> colors(count, Eigen::Vector4f::Ones());
	PointCloud cloud(std::move(points), nullptr, &colors, "cloud");

	// The arrays must be built before the cap. Growing even the smaller colour arrays needs a new
	// block of more than 16 MiB, 2^20 colours of 16 bytes each, against the 8 MiB passed here.
	Testing::capAddressSpace(std::uint64_t(8) << 20);
	// Tells whether an edit ended in std::bad_alloc. An edit that succeeds counts as a failure of
	// the test, since it would prove nothing about the state left behind.
	const auto outOfMemory = [](const auto& edit) {
		try
		{
			edit();
		}
		catch (const std::bad_alloc&)
		{
			return true;
		}
		return false;
	};
	const bool faceRanOut = outOfMemory([&] { mesh.addFace(0, 1, 2); });
	const bool vertexRanOut = outOfMemory([&] { mesh.addVertex(Eigen::Vector3d::Zero()); });
	const bool pointRanOut = outOfMemory([&] { cloud.addPoint(Eigen::Vector3d::Zero()); });
	// Compares each element count with the size of its colour array after all three failures; a
	// mesh holds three halfedge colours per face.
	const bool whole = mesh.numberOfFaces() == static_cast<Mesh::Index>(count) && mesh.halfedgeColors().size() == 3 * count &&
		mesh.numberOfVertices() == static_cast<Mesh::Index>(count) && mesh.vertexColors().size() == count &&
		cloud.size() == static_cast<PointCloud::Index>(count) && cloud.colors().size() == count;
	// Ends the process at once, without destructors or exit handlers running under the cap. The
	// exit status is what the parent test checks.
	_exit(faceRanOut && vertexRanOut && pointRanOut && whole ? 0 : 1);
}
}

TEST(MeshDeathTest, AnElementAddedWithNoMemoryLeftLeavesTheObjectAsItWas)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// In this style the child runs the test program anew instead of continuing from a bare fork,
	// so it does not inherit the heap that earlier tests left behind. The cap ends with the child.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(addElementsWithNoMemoryLeftForTheirColours(), ::testing::ExitedWithCode(0), "");
}

TEST(TriangleSoup, ATriangleLeftOutLeavesNoVertexBehind)
{
	// A triangle with two equal corners is left out; its third corner, met nowhere else, stayed
	// in the mesh as a vertex on no face, and stretched the mesh's bounds out to it.
	TriangleSoup soup(4, 4);
	soup.add({Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 0)});
	// Since -0.0 equals 0.0, the first two corners are the same point although their bits differ.
	// The corner at 1e6 must not reach the mesh.
	soup.add({Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(-0.0, 0, 0), Eigen::Vector3d(1e6, 0, 0)});
	// Here the first and third corners are equal, so the comparison must cover all pairs and not
	// only neighbours in the list.
	soup.add({Eigen::Vector3d(5, 5, 5), Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(5, 5, 5)});
	soup.add({Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(1, 1, 0), Eigen::Vector3d(0, 1, 0)});
	EXPECT_EQ(soup.degenerate(), 2u);
	const std::unique_ptr<Mesh> mesh = soup.finish("soup");
	ASSERT_TRUE(mesh);
	// Vertices are numbered in the order in which kept triangles first use them, and equal corners
	// are shared: the last triangle adds only (1, 1, 0), as vertex 3, and becomes face (1, 3, 2).
	EXPECT_EQ(mesh->vertices(), (std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
	EXPECT_EQ(mesh->faces(), (std::vector<Mesh::Face>{{0, 1, 2}, {1, 3, 2}}));
	EXPECT_EQ(mesh->boundsLocal().max(), Eigen::Vector3d(1, 1, 0));
}
