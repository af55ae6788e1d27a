/*
 * Checks the signed distance image computed from a structure's meshes: its values, its grid and
 * what happens on failure. Grids are built in world space and meshes are mostly axis-aligned
 * boxes, so expected distances can be worked out by hand or by a closed formula. Single points are
 * measured through a one-voxel grid, while whole grids are compared voxel by voxel, against the
 * formula or between the GL and non-GL paths. The failure test reads the captured log to see which
 * mesh stopped the run.
 */
#include "anatomy/processing/DistanceImage.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "tests/support/LogCapture.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/TypedImage.h"
#include "tests/support/RequireGl.h"
#include "tests/support/SolidShapes.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>

using namespace Kestrion;

namespace
{
// The matrix holds a translation and no rotation, so the grid's axes stay parallel to the world's
// and to the faces of the test boxes.
ImageDescriptorWorld gridOf(const Eigen::Vector3i& dims, double spacing, const Eigen::Vector3d& centre = Eigen::Vector3d::Zero(),
	PixelType type = PixelType::Float, int channels = 1)
{
	ImageDescriptor d(type, dims, channels);
	d.setSpacing(Eigen::Vector3d::Constant(spacing), true);
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld.topRightCorner<3, 1>() = centre;
	return ImageDescriptorWorld(d, toWorld);
}

std::unique_ptr<Mesh> cube(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi)
{
	return SolidShapes::box(lo, hi);
}

// Signed distance to a box, negative inside. Per axis, q is how far p lies beyond the faces.
// Outside, the norm of the positive parts counts; inside, all parts are negative and the largest
// one is the nearest face. For p = 0 and the box (2,-2,-2) to (6,2,2), q = (4,0,0) - (2,2,2) =
// (2,-2,-2), which gives 2.
double boxDistance(const Eigen::Vector3d& p, const Eigen::Vector3d& lo, const Eigen::Vector3d& hi)
{
	const Eigen::Vector3d q = (p - (lo + hi) / 2).cwiseAbs() - (hi - lo) / 2;
	return q.cwiseMax(0.0).norm() + std::min(q.maxCoeff(), 0.0);
}

/// The value of a one-voxel grid at p.
float distanceAt(const GenericAnatomicalStructure& s, const Eigen::Vector3d& p)
{
	const auto image = AnatomyPluginUtils::distanceImage(s, gridOf({1, 1, 1}, 1.0, p));
	EXPECT_TRUE(image);
	// NAN equals nothing, so a missing image also fails the caller's comparison instead of being
	// dereferenced. The reference cast throws if the pixels are not float.
	return image ? dynamic_cast<const TypedImage<float>&>(*static_cast<const SharedImage&>(*image).mem())[0] : NAN;
}
}

TEST(DistanceImage, UnionOfMeshesIsTheNearestSurfaceNegativeInsideAny)
{
	struct Case
	{
		const char* name;
		Eigen::Vector3d aLo, aHi, bLo, bHi;
		float expected;
	};
	// The magnitude is that of the nearest surface of either mesh, even one buried in the other,
	// and the sign is negative inside any mesh. The first case has signed distances -10 and 2 and
	// expects -2, where a plain minimum would give -10; the second has -3 and -1 and expects -1.
	const Case cases[] = {
		{"10 deep in one, 2 from the other", {-10, -10, -10}, {10, 10, 10}, {2, -2, -2}, {6, 2, 2}, -2.0f},
		{"3 deep in one, 1 deep in the other", {-3, -3, -3}, {3, 3, 3}, {-1, -1, -1}, {1, 1, 1}, -1.0f},
		{"outside both", {3, -1, -1}, {5, 1, 1}, {-9, -1, -1}, {-4, 1, 1}, 3.0f},
		{"touching the surface of one", {0, -1, -1}, {5, 1, 1}, {-9, -1, -1}, {-4, 1, 1}, 0.0f},
	};
	for (const Case& c : cases)
	{
		GenericAnatomicalStructure s("s");
		s.meshes().set("a", cube(c.aLo, c.aHi));
		s.meshes().set("b", cube(c.bLo, c.bHi));
		EXPECT_FLOAT_EQ(distanceAt(s, Eigen::Vector3d::Zero()), c.expected) << c.name;
	}
}

TEST(DistanceImage, DistancesFarFromEverySurfaceAreExact)
{
	// Masks with wide thresholds and the refinement's weights read distances many voxels away.
	GenericAnatomicalStructure s("s");
	s.meshes().set("a", cube({-12, -12, -12}, {12, 12, 12}));
	// At (3, 3, -7) the nearest face is z = -12, 5 away, hence -5.
	const std::pair<Eigen::Vector3d, float> cases[] = {
		{{0, 0, 0}, -12.0f}, {{20, 0, 0}, 8.0f}, {{0, -40, 0}, 28.0f}, {{0, 0, 16}, 4.0f}, {{3, 3, -7}, -5.0f}};
	for (const auto& [p, expected] : cases)
		EXPECT_FLOAT_EQ(distanceAt(s, p), expected) << p.transpose();
}

TEST(DistanceImage, DisjointMeshesGiveTheExactUnionOnTheGrid)
{
	const Eigen::Vector3d aLo(-6, -3, -3), aHi(-1, 3, 3), bLo(2, -2, -4), bHi(7, 2, 4);
	GenericAnatomicalStructure s("s");
	s.meshes().set("b", cube(bLo, bHi));
	s.meshes().set("a", cube(aLo, aHi));
	// The meshes' own placement plays no part in the grid; the grid's descriptor's type neither.
	const ImageDescriptorWorld grid = gridOf({17, 9, 11}, 1.0, Eigen::Vector3d(0.5, 0, 0), PixelType::UnsignedByte, 3);
	const auto image = AnatomyPluginUtils::distanceImage(s, grid);
	ASSERT_TRUE(image);
	EXPECT_EQ(image->descriptor().pixelType(), PixelType::Float);
	EXPECT_EQ(image->descriptor().channels(), 1);
	EXPECT_EQ(image->descriptor().dimensions(), grid.dimensions());
	EXPECT_EQ(image->descriptor().spacing(), grid.spacing());
	EXPECT_TRUE(image->matrixToWorld().isApprox(grid.matrixToWorld()));
	const auto& d = dynamic_cast<const TypedImage<float>&>(*static_cast<const SharedImage&>(*image).mem());
	double worst = 0.0;
	for (int z = 0; z < 11; ++z)
		for (int y = 0; y < 9; ++y)
			for (int x = 0; x < 17; ++x)
			{
				const Eigen::Vector3d p = (grid.pixelToWorldMatrix() * Eigen::Vector4d(x, y, z, 1)).head<3>();
				// The plain minimum is valid here only because the boxes are disjoint: from inside
				// one, the way to the other crosses its own surface first, so the nearest surface
				// is its own.
				worst = std::max(worst, std::abs(d.at(x, y, z) - std::min(boxDistance(p, aLo, aHi), boxDistance(p, bLo, bHi))));
			}
	EXPECT_LT(worst, 1e-5);
}

TEST(DistanceImage, SameValuesWithAndWithoutGl)
{
	KESTRION_REQUIRE_GL();
	GenericAnatomicalStructure s("s");
	s.meshes().set("ring", SolidShapes::torus(6, 2));
	s.meshes().set("box", cube({-2, -2, -1}, {2, 2, 5}));
	const ImageDescriptorWorld grid = gridOf({18, 18, 12}, 0.9);
	const auto gpu = AnatomyPluginUtils::detail::distanceImage(s, grid, true);
	const auto cpu = AnatomyPluginUtils::detail::distanceImage(s, grid, false);
	ASSERT_TRUE(gpu && cpu);
	EXPECT_TRUE(gpu->hasGl());
	EXPECT_FALSE(cpu->hasGl());
	const auto& a = dynamic_cast<const TypedImage<float>&>(*static_cast<const SharedImage&>(*gpu).mem());
	const auto& b = dynamic_cast<const TypedImage<float>&>(*static_cast<const SharedImage&>(*cpu).mem());
	// Compared exactly, without tolerance: both paths must agree to the last bit.
	for (std::uint64_t i = 0; i < a.size(); ++i)
		ASSERT_EQ(a[i], b[i]) << i;
}

TEST(DistanceImage, FailuresNameTheMeshAndLeaveNothing)
{
	GenericAnatomicalStructure empty("e");
	Log::ScopedCapture capture;
	EXPECT_FALSE(AnatomyPluginUtils::distanceImage(empty, gridOf({4, 4, 4}, 1.0)));
	EXPECT_TRUE(capture.texts().empty());

	GenericAnatomicalStructure s("s");
	s.meshes().set("a", cube({-1, -1, -1}, {1, 1, 1}));
	auto broken = cube({-1, -1, -1}, {1, 1, 1});
	std::vector<Eigen::Vector3d> v = broken->vertices();
	// One infinite coordinate makes mesh b unmeasurable while a stays valid, so the run must fail
	// as a whole rather than return the distances to a alone.
	v[2].y() = std::numeric_limits<double>::infinity();
	broken->setGeometry(v, broken->faces());
	s.meshes().set("b", std::move(broken));
	// Reads the capture anew at each call and keeps only errors without a category. Records
	// accumulate, so the capture has to be cleared between two failing runs.
	const auto errors = [&] {
		std::vector<std::string> out;
		for (const Log::Record& r : capture.records())
			if (r.level == Log::Error && r.category.empty())
				out.push_back(r.text);
		return out;
	};
	EXPECT_FALSE(AnatomyPluginUtils::distanceImage(s, gridOf({4, 4, 4}, 1.0)));
	EXPECT_EQ(errors(), std::vector<std::string>{"Failed to compute distance volume for mesh with key:b"});

	// No voxels on an axis: the first mesh cannot be measured, and no image is made.
	capture.clear();
	EXPECT_FALSE(AnatomyPluginUtils::distanceImage(s, gridOf({4, 0, 4}, 1.0)));
	EXPECT_EQ(errors(), (std::vector<std::string>{"Failed to compute the distance volume: the grid has no voxels (4 x 0 x 4)",
							"Failed to compute distance volume for mesh with key:a"}));
}
