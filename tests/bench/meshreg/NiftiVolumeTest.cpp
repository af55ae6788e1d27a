// The benchmarks' NIfTI reader gives the values the host's reader gives, or refuses the file.
#include "MeshRegFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
/// A single-file NIfTI-1 image of 16-bit voxels: dimensions `dims` (dim[0] = their count), the
/// scaling `slope` and `intercept`, and the voxels.
std::string niftiOf(const std::vector<std::int16_t>& dims, float slope, float intercept, const std::vector<std::int16_t>& voxels)
{
	std::string header(352, '\0');
	const auto put = [&header](std::size_t at, const auto value) { std::memcpy(&header[at], &value, sizeof value); };
	put(0, std::int32_t(348));
	put(40, static_cast<std::int16_t>(dims.size()));
	for (std::size_t d = 0; d < dims.size(); ++d)
		put(42 + 2 * d, dims[d]);
	put(70, std::int16_t(4));
	put(72, std::int16_t(16));
	for (std::size_t d = 0; d < 4; ++d)
		put(76 + 4 * d, 1.0f);
	put(108, 352.0f);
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
