#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/MeshSignedDistance.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Kestrion;

namespace
{
// A tetrahedron A B X Y, wound outwards, whose edge AB also runs through vertex M at A + m·(B − A):
// the face A B X is cut into A M X and M B X, and the flat face A B M closes the seam. Everything
// is turned by `turn`.
std::unique_ptr<Mesh> tetrahedronWithFlatFace(const Eigen::Matrix3d& turn, double m)
{
	std::vector<Eigen::Vector3d> v{{0, 0, 0}, {4, 0, 0}, {2, 1, 3}, {2, 3, 1}, {m * 4, 0, 0}};
	for (auto& p : v)
		p = turn * p;
	const std::vector<Mesh::Face> faces{{1, 0, 3}, {0, 1, 4}, {0, 4, 2}, {4, 1, 2}, {0, 2, 3}, {1, 3, 2}};
	auto mesh = std::make_unique<Mesh>();
	mesh->setGeometry(v, faces);
	return mesh;
}
}

TEST(MeshSignedDistance, AFlatFaceLeavesTheSignToTheWindingNumber)
{
	struct Case
	{
		const char* name;
		Eigen::Matrix3d turn;
		double m;
	};
	const Case cases[] = {
		{"flat exactly", Eigen::Matrix3d::Identity(), 0.5},
		{"flat up to rounding", Eigen::AngleAxisd(0.3, Eigen::Vector3d(-1, 2, 0.5).normalized()).toRotationMatrix(), 0.275},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto mesh = tetrahedronWithFlatFace(c.turn, c.m);
		ASSERT_EQ(mesh->numberOfFaces(), 6);
		ASSERT_TRUE(mesh->isWatertight(false));
		const MeshSignedDistance surface(*mesh);
		EXPECT_EQ(surface.signMethod(), MeshSignedDistance::SignMethod::WindingNumber);
		const Eigen::Vector3d a = mesh->vertex(0), b = mesh->vertex(1), x = mesh->vertex(2);
		// Out along the normal of the cut face A B X, from points of the edge AB: the edge is the
		// nearest feature, and the face across it (B A Y) faces away by more than a right angle.
		const Eigen::Vector3d out = (b - a).cross(x - a).normalized();
		for (double along : {0.1, 0.25, 0.4, 0.6, 0.8})
			for (double distance : {0.01, 0.1, 0.5})
				EXPECT_FALSE(surface.inside(a + along * (b - a) + distance * out)) << along << " " << distance;
		EXPECT_TRUE(surface.inside((a + b + x + mesh->vertex(3)) / 4));
	}
}

TEST(MeshSignedDistance, APointWithoutANearestFaceIsOutsideAClosedSurface)
{
	// A closed tetrahedron signs by its normals; a NaN point, or one so far away that its squared
	// distances overflow, has no nearest face, and the test read the normals of face −1.
	auto mesh = std::make_unique<Mesh>();
	ASSERT_TRUE(mesh->setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}));
	const MeshSignedDistance surface(*mesh);
	ASSERT_EQ(surface.signMethod(), MeshSignedDistance::SignMethod::PseudoNormals);
	EXPECT_TRUE(surface.inside({0.1, 0.1, 0.1}));
	const double nan = std::nan("");
	for (const Eigen::Vector3d& p : {Eigen::Vector3d(nan, 0, 0), Eigen::Vector3d(1e200, 0, 0), Eigen::Vector3d(-1e300, 1e300, 0)})
		EXPECT_FALSE(surface.inside(p)) << p.transpose();

	// A grid placed that far away: every voxel outside, at no finite distance.
	MeshSignedDistance::Grid grid;
	grid.dimensions = Eigen::Vector3i(3, 2, 2);
	grid.pixelToWorld.topRightCorner<3, 1>() = Eigen::Vector3d(1e200, 0, 0);
	std::vector<std::uint8_t> inside(12, 7);
	std::vector<float> distances(12, 0.0f);
	MeshSignedDistance::Outputs outputs;
	outputs.inside = inside.data();
	outputs.distances = distances.data();
	ASSERT_TRUE(surface.sample(grid, outputs, nullptr, "far"));
	for (std::size_t i = 0; i < inside.size(); ++i)
	{
		EXPECT_EQ(inside[i], 0) << i;
		EXPECT_GT(distances[i], 1e30f) << i;
	}
}

TEST(MeshSignedDistance, NothingFarBeyondAClosedSurfaceIsInside)
{
	// Seen from 1e100 and beyond, the nearest feature of a closed surface is lost to overflow:
	// about one such point in a hundred came out inside by the normals, in the inside test and in
	// a sampled grid. A closed surface holds nothing beyond its box, whichever sign it takes.
	std::mt19937 random(3);
	std::uniform_real_distribution<double> direction(-1.0, 1.0), exponent(100.0, 308.0);
	std::vector<Eigen::Vector3d> far;
	for (int i = 0; i < 4000; ++i)
		far.push_back(Eigen::Vector3d(direction(random), direction(random), direction(random)) * std::pow(10.0, exponent(random)));
	const std::vector<Mesh::Face> faces{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
	// Signed by its normals, and, with a flat face, by the winding number.
	for (const bool flat : {false, true})
	{
		SCOPED_TRACE(flat ? "winding number" : "normals");
		auto mesh = flat ? tetrahedronWithFlatFace(Eigen::Matrix3d::Identity(), 0.5) : std::make_unique<Mesh>();
		if (!flat)
		{
			ASSERT_TRUE(mesh->setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, faces));
		}
		const MeshSignedDistance surface(*mesh);
		int inside = 0;
		for (const Eigen::Vector3d& p : far)
			inside += surface.inside(p) ? 1 : 0;
		EXPECT_EQ(inside, 0);

		// And as voxels of a grid, whose samples take the nearest face they find.
		int insideVoxels = 0;
		for (const Eigen::Vector3d& p : far)
		{
			MeshSignedDistance::Grid voxel;
			voxel.dimensions = Eigen::Vector3i(1, 1, 1);
			voxel.pixelToWorld.topRightCorner<3, 1>() = p;
			std::uint8_t in = 7;
			MeshSignedDistance::Outputs outputs;
			outputs.inside = &in;
			ASSERT_TRUE(surface.sample(voxel, outputs, nullptr, "far voxel"));
			insideVoxels += in;
		}
		EXPECT_EQ(insideVoxels, 0);
	}
}
