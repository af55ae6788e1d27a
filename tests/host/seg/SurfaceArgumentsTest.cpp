/*
 * Checks that surface extraction and Taubin smoothing reject malformed arguments with
 * std::invalid_argument. Each test walks a table of cases that spoil one argument, then passes
 * sound input through the same function to show that the checks do not refuse too much.
 */
#include "host/seg/MarchingCubes.h"
#include "host/seg/TaubinSmoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace Kestrion;

namespace
{
/// A 3³ volume with code 1 at its centre.
MarchingCubes::CodeVolume centreVoxel()
{
	MarchingCubes::CodeVolume volume;
	volume.dims = Eigen::Vector3i::Constant(3);
	volume.codes.assign(27, 0);
	// In a 3 x 3 x 3 volume the voxel (1, 1, 1) has index 1 + 3 + 9 = 13.
	volume.codes[13] = 1;
	return volume;
}

/// One triangle.
struct Triangle
{
	std::vector<Eigen::Vector3d> vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
	std::vector<std::array<std::int64_t, 3>> faces{{0, 1, 2}};
};
}

TEST(SurfaceArguments, ExtractionRefusesAVolumeItsCodesDoNotFill)
{
	struct Case
	{
		const char* name;
		Eigen::Vector3i dims;
		std::size_t codes;
		int surfaces;
		std::uint16_t centre;
	};
	// Two cases defeat a check of the product alone: -3 * -3 * 3 is 27, just the number of codes
	// given, and 2^30 cubed is 2^90, which no 64-bit product holds.
	const Case cases[] = {
		{"fewer codes than voxels", {3, 3, 3}, 26, 1, 1},
		{"more codes than voxels", {3, 3, 3}, 28, 1, 1},
		{"a negative axis", {-3, -3, 3}, 27, 1, 1},
		{"voxels past 64 bits", {1 << 30, 1 << 30, 1 << 30}, 27, 1, 1},
		{"a code past the surfaces", {3, 3, 3}, 27, 1, 2},
		{"a code and no surfaces", {3, 3, 3}, 27, 0, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		MarchingCubes::CodeVolume volume;
		volume.dims = c.dims;
		volume.codes.assign(c.codes, 0);
		// The shortest list has 26 codes, so index 13 exists in every case.
		volume.codes[13] = c.centre;
		EXPECT_THROW(MarchingCubes::extract(volume, c.surfaces, {}, nullptr), std::invalid_argument);
	}
	// A sound volume still gives its closed surface.
	const auto surfaces = MarchingCubes::extract(centreVoxel(), 1, {}, nullptr);
	ASSERT_TRUE(surfaces);
	// The voxel is a corner of eight cells, and each cell cuts it off with one triangle.
	EXPECT_EQ(surfaces->front().faces.size(), 8u);
}

TEST(SurfaceArguments, SmoothingRefusesFacesOffTheVerticesAndFactorsThatAreNoNumbers)
{
	const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
	struct Case
	{
		const char* name;
		std::array<std::int64_t, 3> face;
		double lambda, mu;
	};
	// The infinite mu stays negative like the others, so its sign cannot be the reason for the
	// refusal.
	const Case cases[] = {
		{"a vertex past the end", {0, 1, 3}, 0.5, -0.53},
		{"a negative vertex", {0, -1, 2}, 0.5, -0.53},
		{"lambda no number", {0, 1, 2}, nan, -0.53},
		{"mu infinite", {0, 1, 2}, 0.5, -inf},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Triangle t;
		t.faces = {c.face};
		// Kept to show that a refused call leaves the vertices as they were.
		const auto before = t.vertices;
		EXPECT_THROW(MeshProcessing::smoothTaubin(t.vertices, t.faces, 2, nullptr, c.lambda, c.mu), std::invalid_argument);
		EXPECT_EQ(t.vertices, before);
	}
	// Faces on no vertices at all are refused too, not taken for an empty mesh.
	std::vector<Eigen::Vector3d> none;
	EXPECT_THROW(MeshProcessing::smoothTaubin(none, Triangle().faces, 1), std::invalid_argument);
	Triangle sound;
	EXPECT_TRUE(MeshProcessing::smoothTaubin(sound.vertices, sound.faces, 2));
	for (const auto& v : sound.vertices)
		EXPECT_TRUE(v.allFinite());
}
