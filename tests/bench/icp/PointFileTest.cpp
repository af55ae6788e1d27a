/*
 * Hands point files to the benchmarks' reader, mostly as whole contents in a string, and checks
 * both outcomes. An accepted file must give exactly the expected points; a refused one must give
 * an empty result and leave the reason, word for word, in `error`. Contents come from the corpus
 * folder or from literals, while the last checks go through a path instead.
 */
#include "PointFile.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace Kestrion;

namespace
{
// A file that cannot be opened gives an empty string, so a missing corpus file shows up as a
// failed case, not here.
std::string corpus(const std::string& name)
{
	std::ifstream in(std::string(BuildPaths::pointFileCorpus) + "/" + name, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using Points = std::vector<Eigen::Vector3d>;
}

TEST(PointFile, ReadsPlyAndTextPoints)
{
	const std::vector<std::pair<std::string, Points>> cases{
		{"ascii.ply", {{1, 2, 3}, {4.5, -5, 60}}},
		{"little.ply", {{1, 2, 3}, {4, 5, 6}}},
		{"big.ply", {{1.5, -2, 3}}},
		{"points.xyz", {{1, 2, 3}, {-0.015, 2, 3}}},
	};
	for (const auto& [name, expected] : cases)
	{
		std::string error;
		const auto points = Bench::readPoints(corpus(name), error);
		ASSERT_TRUE(points) << name << ": " << error;
		// Doubles are compared exactly, without a tolerance.
		EXPECT_EQ(*points, expected) << name;
	}
}

TEST(PointFile, RefusesWhatDoesNotAddUp)
{
	const std::vector<std::pair<std::string, std::string>> cases{
		{corpus("huge-count.ply"), "PLY vertex data is shorter than its count says"},
		{corpus("short-line.xyz"), "line 1 is not \"x y z\""},
		{"1 2 nan\n", "a point has a non-finite coordinate"},
		{"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n1 2\n", "PLY vertices lack x, y or z"},
		{"ply\nformat ascii 1.0\nelement face 1\nend_header\n", "PLY's first element is not vertex"},
		{"ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\nend_header\n1 2 3\n",
		 "PLY file ends before its vertices do"},
		{"ply\nformat ascii 1.0\n", "PLY header has no end_header"},
	};
	for (const auto& [bytes, reason] : cases)
	{
		std::string error;
		EXPECT_FALSE(Bench::readPoints(bytes, error));
		EXPECT_EQ(error, reason);
	}
	// One `error` serves all the path checks below, so each refusal has to replace the text the
	// previous one left.
	std::string error;
	EXPECT_FALSE(Bench::readPointFile("/nonexistent/points.xyz", error));
	EXPECT_EQ(error, "cannot open /nonexistent/points.xyz");
	// A device that never ends, and a folder.
	for (const char* path : {"/dev/zero", "/"})
	{
		EXPECT_FALSE(Bench::readPointFile(path, error));
		EXPECT_EQ(error, path + std::string(": not a regular file"));
	}
}
