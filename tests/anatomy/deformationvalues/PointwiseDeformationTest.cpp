/*
 * Checks a deformation made of a linear part plus optional per-point displacements, from fitting
 * it to point pairs to applying it to meshes, point clouds, graphs and splines. The fitting tests
 * decide when residuals are stored and what degenerate input gives. The application tests compare
 * world positions with values computed by hand: displacement first, then the linear part. They
 * also fix how the result is split between an object's matrix and its local points. The refusal
 * tests require that a failed call reports an error or returns false while the destination keeps
 * its contents.
 */
#include "anatomy/deformationvalues/AnatomicalStructurePointwiseDeformation.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;
using Points = std::vector<Eigen::Vector3d>;
using Pointwise = AnatomicalStructurePointwiseDeformation;

namespace
{
// The first four points do not lie in one plane, so a similarity fitted to them is fully
// determined. The centroid is (0.6, 0.8, 1).
const Points tetra = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {1, 1, 1}};

// The fourth coordinate is dropped without dividing by it, so m must be affine, with a last row of
// 0, 0, 0, 1.
Points transformed(const Points& points, const Eigen::Matrix4d& m)
{
	Points out;
	for (const auto& p : points)
		out.push_back((m * p.homogeneous()).head<3>());
	return out;
}

// Packs one point per column, the layout the fitting constructor takes for both target and source.
Eigen::Matrix3Xd matrix(const Points& points)
{
	Eigen::Matrix3Xd m(3, static_cast<Eigen::Index>(points.size()));
	for (size_t i = 0; i < points.size(); ++i)
		m.col(static_cast<Eigen::Index>(i)) = points[i];
	return m;
}

// Vertices are stored in local coordinates, so they are comparable between meshes only after going
// through each mesh's own matrix.
Points worldVertices(const Mesh& mesh)
{
	Points out;
	for (const auto& v : mesh.vertices())
		out.push_back((mesh.matrixToWorld() * v.homogeneous()).head<3>());
	return out;
}

void expectNear(const Points& a, const Points& b, double tolerance, const std::string& what)
{
	// A size mismatch returns from this helper before b is indexed out of range; the calling test
	// records the failure and continues.
	ASSERT_EQ(a.size(), b.size()) << what;
	for (size_t i = 0; i < a.size(); ++i)
		EXPECT_LT((a[i] - b[i]).norm(), tolerance) << what << " point " << i << ": " << a[i].transpose() << " vs " << b[i].transpose();
}

// Scale 1.5 matters: a similarity fit can reproduce this motion, while a rigid fit has to leave
// residuals.
const Eigen::Matrix4d motion = similarity(0.6, {1, -1, 2}, {3, 1, -2}, 1.5);
}

TEST(PointwiseDeformationFit, KeepsDisplacementsOnlyAboveTheTolerance)
{
	const Points target = transformed(tetra, motion);
	// The target comes first and the source second, followed by the rigid flag and the tolerance.
	// Swapping the point sets would fit the inverse motion.
	const Pointwise same(matrix(tetra), matrix(tetra), false, 1e-5);
	EXPECT_TRUE(same.linearPart().toMatrix().isIdentity(1e-12));
	EXPECT_TRUE(same.linearPart().center()->isApprox(matrix(tetra).rowwise().mean())) << "the identity about the source centroid";
	EXPECT_FALSE(same.nonlinearPart());

	Points noisy = target;
	// The shift of 2e-6 is a fifth of the tolerance, so what the fit cannot absorb stays below
	// 1e-5.
	noisy[1] += Eigen::Vector3d(2e-6, 0, 0);
	const Pointwise similarityOnly(matrix(noisy), matrix(tetra), false, 1e-5);
	EXPECT_FALSE(similarityOnly.nonlinearPart()) << "residuals below the tolerance are dropped";
	EXPECT_TRUE(similarityOnly.linearPart().toMatrix().isApprox(motion, 1e-5));

	Points bent = target;
	// Moving one of the five points by 0.5 cannot be matched by a similarity, so the remainder has
	// to be stored per point.
	bent[4] += Eigen::Vector3d(0, 0.5, 0);
	const Pointwise deformable(matrix(bent), matrix(tetra), false, 1e-5);
	ASSERT_TRUE(deformable.nonlinearPart());
	// Displacements belong to the source side: each is added to its source point before the linear
	// part, and the sum must land on the target.
	for (size_t i = 0; i < tetra.size(); ++i)
		EXPECT_LT((deformable.linearPart() * Eigen::Vector3d(tetra[i] + (*deformable.nonlinearPart())[i]) - bent[i]).norm(), 1e-9);

	// The tolerance is exclusive: a largest displacement exactly at it is not stored.
	double largest = 0.0;
	for (const auto& d : *deformable.nonlinearPart())
		largest = std::max(largest, d.norm());
	EXPECT_FALSE(Pointwise(matrix(bent), matrix(tetra), false, largest).nonlinearPart());
	// nextafter gives the closest double below the largest displacement, so the smallest possible
	// step in tolerance flips the outcome.
	EXPECT_TRUE(Pointwise(matrix(bent), matrix(tetra), false, std::nextafter(largest, 0.0)).nonlinearPart());

	// A rigid fit keeps scale 1 and leaves the stretch to the displacements.
	const Pointwise rigid(matrix(target), matrix(tetra), true, 1e-5);
	EXPECT_EQ(rigid.linearPart().scale(), 1.0);
	ASSERT_TRUE(rigid.nonlinearPart());
	for (size_t i = 0; i < tetra.size(); ++i)
		EXPECT_LT((rigid.linearPart() * Eigen::Vector3d(tetra[i] + (*rigid.nonlinearPart())[i]) - target[i]).norm(), 1e-9);
}

TEST(PointwiseDeformationFit, DegenerateInputsGiveTheIdentityOrATranslation)
{
	// Three inputs that cannot be fitted: five targets for one source, no points at all, and
	// meshes with one and two vertices. Each yields an identity without a centre, unlike the fit
	// of equal point sets, which has its centroid as centre.
	for (const Pointwise& d : {Pointwise(matrix(tetra), matrix({{0, 0, 0}}), false, 1e-5), Pointwise(Eigen::Matrix3Xd(3, 0), Eigen::Matrix3Xd(3, 0), false, 1e-5),
							   Pointwise(*makeMesh({{0, 0, 0}}), *makeMesh({{0, 0, 0}, {1, 1, 1}}), false)})
	{
		EXPECT_FALSE(d.linearPart().center());
		EXPECT_TRUE(d.linearPart().toMatrix().isIdentity());
		EXPECT_FALSE(d.nonlinearPart());
	}
	// One pair fixes no rotation or scale, so the fit is the shift (4, 3, 2), which takes (1, 2,
	// 3) to (5, 5, 5).
	const Pointwise one(matrix({{5, 5, 5}}), matrix({{1, 2, 3}}), false, 1e-5);
	EXPECT_EQ(one.linearPart() * Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(5, 5, 5));
	EXPECT_FALSE(one.nonlinearPart());
}

TEST(PointwiseDeformationFit, ObjectsArePairedByTheirWorldPoints)
{
	// Both meshes have the same local vertices and differ only in their matrices. A fit on local
	// coordinates would give the identity; on world points it gives the motion between them.
	auto source = makeMesh(tetra);
	source->setMatrixToWorld(similarity(0.2, {0, 0, 1}, {1, 0, 0}));
	auto target = makeMesh(tetra);
	target->setMatrixToWorld(motion * source->matrixToWorld());
	const Pointwise fromMeshes(*target, *source, false);
	EXPECT_FALSE(fromMeshes.nonlinearPart());
	expectNear(transformed(worldVertices(*source), fromMeshes.linearPart().toMatrix()), worldVertices(*target), 1e-9, "mesh");

	// The spline's points go into the fit as they are, so here the motion is applied to the points
	// themselves.
	const Spline from(tetra);
	const Spline to(transformed(tetra, motion));
	EXPECT_TRUE(Pointwise(to, from, false).linearPart().toMatrix().isApprox(motion, 1e-9));
}

TEST(PointwiseDeformation, LeftMultiplicationAndObjectMatrices)
{
	const ScaledIso3 s(Eigen::Vector3d(1, 1, 1), Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix(),
					   Eigen::Vector3d(0, 0, 5), 2.0);
	const Pointwise p(ScaledIso3(Eigen::Vector3d(0, 0, 0)), Points{{1, 0, 0}});
	// Multiplying from the left changes only the linear part. The displacements act before it, so
	// they stay valid unchanged.
	const Pointwise product = s * p;
	EXPECT_EQ(product.nonlinearPart(), p.nonlinearPart());
	EXPECT_TRUE((product.linearPart() * Eigen::Vector3d(3, 0, 0)).isApprox(s * (p.linearPart() * Eigen::Vector3d(3, 0, 0))));

	const Eigen::Matrix4d m = similarity(0.4, {1, 0, 0}, {2, 3, 4});
	// Moving an object's matrix turns its axes but leaves the scale out, while its origin is moved
	// in full, scale included. The left-out scale has to go into the local points, as the vertex
	// test below shows.
	const Eigen::Matrix4d moved = applyDeformation(s, m);
	const Eigen::Matrix3d block = moved.topLeftCorner<3, 3>();
	const Eigen::Vector3d origin = moved.topRightCorner<3, 1>();
	EXPECT_TRUE(block.isApprox(s.orthogonal() * m.topLeftCorner<3, 3>())) << "no scale in the matrix";
	EXPECT_TRUE(origin.isApprox(s * Eigen::Vector3d(2, 3, 4))) << "the origin moves as a point";

	ScaledIso3 translation = ScaledIso3::identity();
	translation.translation() = Eigen::Vector3d(1, 0, 0);
	translation.orthogonal() = s.orthogonal(); // inert without a centre
	// The x offset goes from 2 to 3 and nothing else changes. The comparison is exact, so even a
	// rotation by the stored but inert matrix would show.
	Eigen::Matrix4d shifted = m;
	shifted(0, 3) += 1;
	EXPECT_EQ(applyDeformation(translation, m), shifted);
}

TEST(PointwiseDeformationApply, ScaleGoesIntoTheVerticesNotTheMatrix)
{
	auto mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
	mesh->setMatrixToWorld(similarity(0, {0, 0, 1}, {5, 0, 0}));
	// The centre of scaling is the mesh's world origin, so the origin stays put and the matrix
	// with it. Vertex 1 moves from local (1, 0, 0) to (2, 0, 0), which in the world is x = 6
	// becoming x = 7.
	const ScaledIso3 doubling(Eigen::Vector3d(5, 0, 0), Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 2.0);
	Mesh out(*mesh);
	ASSERT_TRUE(applyDeformation(*mesh, Pointwise(doubling), out));
	EXPECT_TRUE(out.matrixToWorld().isApprox(mesh->matrixToWorld())) << "the matrix carries no scale";
	EXPECT_TRUE(out.vertex(1).isApprox(Eigen::Vector3d(2, 0, 0)));
	expectNear(worldVertices(out), {{5, 0, 0}, {7, 0, 0}, {5, 2, 0}}, 1e-12, "world");
	EXPECT_TRUE(out.hasFaceNormals() && out.hasVertexNormals());
	EXPECT_TRUE(out.faceNormal(0).isApprox(Eigen::Vector3d(0, 0, 1)));
}

TEST(PointwiseDeformationApply, EveryKindMovesItsPointsToTAfterTheDisplacements)
{
	const ScaledIso3 t(Eigen::Vector3d(1, 0, 0), Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix(),
					   Eigen::Vector3d(0, 2, 0), 1.3);
	const Points source = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	const Points d = {{0.1, 0, 0}, {0, 0.2, 0}, {0, 0, 0.3}, {-0.1, -0.1, 0}};
	const Pointwise p(t, d);
	const Eigen::Matrix4d m = similarity(0.3, {0, 1, 0}, {0, 0, 3}, 0.5);
	Points expected;
	// Displacements are in world units: they are added after the object's matrix, so its scale of
	// 0.5 does not shrink them. Adding them to the local points would halve them.
	for (size_t i = 0; i < source.size(); ++i)
		expected.push_back(t * Eigen::Vector3d((m * source[i].homogeneous()).head<3>() + d[i]));

	auto mesh = makeMesh(source);
	mesh->setMatrixToWorld(m);
	// Source and destination are one object here, so each new point must depend only on values not
	// yet overwritten.
	ASSERT_TRUE(applyDeformation(*mesh, p, *mesh)) << "in place";
	expectNear(worldVertices(*mesh), expected, 1e-12, "mesh");

	auto cloud = makePointCloud(source);
	cloud->setMatrixToWorld(m);
	PointCloud cloudOut(*cloud);
	ASSERT_TRUE(applyDeformation(*cloud, p, cloudOut));
	Points cloudWorld;
	for (const auto& q : cloudOut.points())
		cloudWorld.push_back((cloudOut.matrixToWorld() * q.homogeneous()).head<3>());
	expectNear(cloudWorld, expected, 1e-12, "point cloud");

	auto graph = makeGraph(source);
	graph->setMatrixToWorld(m);
	ASSERT_TRUE(applyDeformation(*graph, p, *graph));
	Points graphWorld;
	// Graph displacements have no node key; the i-th displacement belongs to the i-th node
	// visited, so the traversal order is part of the pairing.
	graph->forEachNode([&](Graph::Index, const Graph::NodeInfo& n) { graphWorld.push_back((graph->matrixToWorld() * n.position.homogeneous()).head<3>()); });
	expectNear(graphWorld, expected, 1e-12, "graph (paired in visiting order)");
	EXPECT_EQ(graph->node(0).radius, 1.0) << "only positions change";

	// The spline is built from points already in world space, which lets it share the expected
	// values of the placed objects.
	Spline spline(transformed(source, m));
	ASSERT_TRUE(applyDeformation(spline, p, spline));
	expectNear(spline.getPoints(), expected, 1e-12, "spline");
}

// An object placed by a matrix of large or tiny scale moves like any other: the matrix is far from
// singular, however far its determinant lies outside the doubles.
TEST(PointwiseDeformationApply, ObjectsPlacedAtAnySizeMove)
{
	// The determinants would be 1e-330 and 1e330. The first underflows to zero and the second
	// overflows to infinity in a double, so a singularity test on the determinant would reject
	// both matrices.
	for (const double scale : {1e-110, 1e110})
	{
		SCOPED_TRACE(scale);
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = scale * Eigen::AngleAxisd(0.4, Eigen::Vector3d(0, 1, 1).normalized()).toRotationMatrix();
		ScaledIso3 shift = ScaledIso3::identity();
		shift.translation() = scale * Eigen::Vector3d(1, -2, 3);
		// Each point gets the displacement (0, 0, 1) and the shift (1, -2, 3), both times the
		// scale, which gives the (1, -2, 4) expected below.
		const Pointwise p(shift, Points(tetra.size(), scale * Eigen::Vector3d(0, 0, 1)));
		auto mesh = makeMesh(tetra);
		mesh->setMatrixToWorld(m);
		Points expected;
		for (const Eigen::Vector3d& world : transformed(tetra, m))
			expected.push_back(world + scale * Eigen::Vector3d(1, -2, 4));
		Log::ScopedCapture capture;
		EXPECT_TRUE(applyDeformation(*mesh, p, *mesh));
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
		const Points after = worldVertices(*mesh);
		// The bound grows with the scale. A fixed 1e-12 would accept any result at 1e-110 and
		// reject ordinary rounding at 1e110.
		for (size_t i = 0; i < tetra.size(); ++i)
			EXPECT_LE((after[i] - expected[i]).norm(), 1e-12 * scale) << i << ": " << after[i].transpose();
	}
}

TEST(PointwiseDeformationApply, RefusesWhatCannotBePairedAndLeavesTheDestination)
{
	auto mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
	auto smaller = makeMesh({{0, 0, 0}, {1, 0, 0}});
	ScaledIso3 shift = ScaledIso3::identity();
	shift.translation() = Eigen::Vector3d(1, 1, 1);
	// The destination has two vertices for the source's three, so the points cannot be paired one
	// to one. It must keep both its vertices and its matrix.
	EXPECT_FALSE(applyDeformation(*mesh, Pointwise(shift), *smaller));
	EXPECT_EQ(smaller->vertex(1), Eigen::Vector3d(1, 0, 0));
	EXPECT_TRUE(smaller->matrixToWorld().isIdentity());

	// Capture starts after the vertex count mismatch above, so the two records expected below come
	// from the mesh and spline calls that follow.
	Log::ScopedCapture capture;
	const Pointwise twoDisplacements(shift, Points{{1, 0, 0}, {0, 1, 0}});
	Mesh out(*mesh);
	EXPECT_FALSE(applyDeformation(*mesh, twoDisplacements, out));
	EXPECT_EQ(out.vertex(1), Eigen::Vector3d(1, 0, 0));
	Spline spline({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
	// The spline is its own destination, so the count has to be checked before the first point is
	// written.
	EXPECT_FALSE(applyDeformation(spline, twoDisplacements, spline));
	EXPECT_EQ(spline.getPoints()[2], Eigen::Vector3d(2, 2, 2));
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].category, "AnatomyPlugin.ASCDeformation");
	EXPECT_EQ(records[0].text, "Failed to apply deformation: 2 displacements for 3 points");
}

TEST(PointwiseDeformationApply, APointThatWouldNotBeFiniteLeavesTheDestination)
{
	// An infinite source point has no finite place after the move; the objects would refuse it
	// alone (a graph would take NaN), the other points already moved. A spline cannot hold one.
	const Points points = {{0, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0}, {0, 1, 0}};
	ScaledIso3 shift = ScaledIso3::identity();
	shift.translation() = Eigen::Vector3d(1, 1, 1);
	const Pointwise p(shift);
	auto mesh = makeMesh(points);
	auto cloud = makePointCloud(points);
	auto graph = makeGraph(points);
	Log::ScopedCapture capture;
	EXPECT_FALSE(applyDeformation(*mesh, p, *mesh));
	EXPECT_FALSE(applyDeformation(*cloud, p, *cloud));
	EXPECT_FALSE(applyDeformation(*graph, p, *graph));
	// These are the finite points, which could have been moved before the infinite one was
	// noticed. A partial write would leave them at (1, 1, 1) and (1, 2, 1).
	for (int i : {0, 2})
	{
		EXPECT_EQ(mesh->vertex(i), points[static_cast<size_t>(i)]);
		EXPECT_EQ(cloud->point(i), points[static_cast<size_t>(i)]);
		EXPECT_EQ(graph->node(i).position, points[static_cast<size_t>(i)]);
	}
	EXPECT_TRUE(mesh->matrixToWorld().isIdentity());
	EXPECT_TRUE(cloud->matrixToWorld().isIdentity());
	EXPECT_TRUE(graph->matrixToWorld().isIdentity());
	// One error per refused object, three in total, with the same text for mesh, cloud and graph.
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>(3, "Failed to apply deformation: non-finite points"));
}
