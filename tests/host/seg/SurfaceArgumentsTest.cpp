#include "host/seg/MarchingCubes.h"

#include <gtest/gtest.h>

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
	volume.codes[13] = 1;
	return volume;
}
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
		volume.codes[13] = c.centre;
		EXPECT_THROW(MarchingCubes::extract(volume, c.surfaces, {}, nullptr), std::invalid_argument);
	}
	// A sound volume still gives its closed surface.
	const auto surfaces = MarchingCubes::extract(centreVoxel(), 1, {}, nullptr);
	ASSERT_TRUE(surfaces);
	EXPECT_EQ(surfaces->front().faces.size(), 8u);
}
