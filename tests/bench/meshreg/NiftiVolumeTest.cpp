// The benchmarks' NIfTI reader gives the values the host's reader gives, or refuses the file.
#include "MeshRegFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace Kestrion;

namespace
{
/// A single-file NIfTI-1 image of 16-bit voxels: dimensions `dims` (dim[0] = their count), the
/// scaling `slope` and `intercept`, and the voxels; spacing 1 unless `spacing` (pixdim 1 to 3)
/// and the unit code `units` say otherwise.
std::string niftiOf(const std::vector<std::int16_t>& dims, float slope, float intercept, const std::vector<std::int16_t>& voxels,
	const std::vector<float>& spacing = {1, 1, 1}, char units = 0)
{
	std::string header(352, '\0');
	const auto put = [&header](std::size_t at, const auto value) { std::memcpy(&header[at], &value, sizeof value); };
	put(0, std::int32_t(348));
	put(40, static_cast<std::int16_t>(dims.size()));
	for (std::size_t d = 0; d < dims.size(); ++d)
		put(42 + 2 * d, dims[d]);
	put(70, std::int16_t(4));
	put(72, std::int16_t(16));
	put(76, 1.0f);
	for (std::size_t d = 0; d < 3; ++d)
		put(80 + 4 * d, spacing[d]);
	put(108, 352.0f);
	header[123] = units;
	put(112, slope);
	put(116, intercept);
	header.replace(344, 4, std::string("n+1\0", 4));
	return header + std::string(reinterpret_cast<const char*>(voxels.data()), voxels.size() * sizeof(std::int16_t));
}
}

TEST(NiftiVolume, VoxelsReadAsTheValuesTheyStandFor)
{
	const std::vector<std::int16_t> stored{0, 1, 1024, 2000};
	const std::vector<std::pair<std::pair<float, float>, std::vector<float>>> cases{
		{{1.0f, -1024.0f}, {-1024, -1023, 0, 976}}, // a CT stored from -1024 HU
		{{0.5f, 10.0f}, {10, 10.5f, 522, 1010}},
		{{0.0f, 5.0f}, {0, 1, 1024, 2000}}, // no scaling
		{{1.0f, 0.0f}, {0, 1, 1024, 2000}},
	};
	for (const auto& [scaling, values] : cases)
	{
		std::string error;
		const auto volume = Bench::readNifti(niftiOf({2, 2, 1}, scaling.first, scaling.second, stored), error);
		ASSERT_TRUE(volume) << error;
		EXPECT_EQ(volume->values, values) << scaling.first << " " << scaling.second;
	}
}

TEST(NiftiVolume, AFileOfSeveralVolumesIsRefused)
{
	const std::vector<std::pair<std::vector<std::int16_t>, std::string>> cases{
		{{2, 1, 1, 2}, "NIfTI: the file holds 2 volumes; the benchmarks take a file of one"},
		{{2, 1, 1, 1, 3}, "NIfTI: the file holds 3 volumes; the benchmarks take a file of one"},
		{{2, 1, 1, 0}, "NIfTI: a dimension is not positive"},
	};
	for (const auto& [dims, message] : cases)
	{
		std::string error;
		EXPECT_FALSE(Bench::readNifti(niftiOf(dims, 1.0f, 0.0f, std::vector<std::int16_t>(6, 7)), error));
		EXPECT_EQ(error, message);
	}
	std::string error;
	const auto single = Bench::readNifti(niftiOf({2, 1, 1, 1}, 1.0f, 0.0f, {3, 4}), error);
	ASSERT_TRUE(single) << error;
	EXPECT_EQ(single->values, (std::vector<float>{3, 4}));
}

TEST(NiftiVolume, SpacingIsInMillimetres)
{
	const std::vector<std::tuple<std::vector<float>, char, Eigen::Vector3d>> cases{
		{{0.0005f, 0.0005f, 0.002f}, 1, {0.5, 0.5, 2}}, // metres
		{{500, 500, 2000}, 3, {0.5, 0.5, 2}},          // micrometres
		{{0.5f, 0.5f, 2}, 2, {0.5, 0.5, 2}},
		{{0.5f, -0.5f, 2}, 0, {0.5, 0.5, 2}}, // an unknown unit reads as millimetres; a negative spacing by its size
		{{0.5f, 0.5f, 0}, 2, {0.5, 0.5, 1}},  // an axis beyond the file's two
	};
	for (const auto& [spacing, units, expected] : cases)
	{
		std::string error;
		const auto volume = Bench::readNifti(niftiOf({2, 2}, 1.0f, 0.0f, {1, 2, 3, 4}, spacing, units), error);
		ASSERT_TRUE(volume) << error;
		EXPECT_TRUE(volume->spacing.isApprox(expected, 1e-6)) << volume->spacing.transpose() << " for unit " << int(units);
	}
	for (const float bad : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
	{
		std::string error;
		EXPECT_FALSE(Bench::readNifti(niftiOf({2, 2, 1}, 1.0f, 0.0f, {1, 2, 3, 4}, {1, 1, bad}, 2), error)) << bad;
		EXPECT_EQ(error, "NIfTI: a voxel spacing is zero or not a number");
	}
}

TEST(NiftiVolume, AVoxelOffsetOutsideTheVoxelsIsRefused)
{
	// Truncated, 352.5 would read the voxels from a place the header does not name; 348 would
	// read the four bytes that announce extensions as voxels.
	for (const auto& [offset, message] : std::vector<std::pair<float, std::string>>{
			 {352.5f, "NIfTI: the voxel offset is not a whole number of bytes"}, {348.0f, "NIfTI: voxel offset outside the file"}})
	{
		std::string file = niftiOf({2, 1, 1}, 1.0f, 0.0f, {1, 2, 3});
		std::memcpy(&file[108], &offset, sizeof offset);
		std::string error;
		EXPECT_FALSE(Bench::readNifti(file, error)) << offset;
		EXPECT_EQ(error, message);
	}
}
