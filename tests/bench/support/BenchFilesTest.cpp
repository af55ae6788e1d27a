#include "bench/support/BenchFiles.h"
#include "bench/support/ScopedThreads.h"
#include "bench/support/Worst.h"
#include "host/core/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

using namespace Kestrion;

TEST(BenchFiles, PointFilesHoldWholeTriples)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const struct
	{
		const char* text;
		std::size_t points;
	} cases[] = {
		{"1 2 3\n-4.5 5e1 6\n", 2},
		{"1 2 3 -4.5 5e1 6", 2},
		{"1 2 3 4", 0},       // a triple cut short by the end
		{"1 2 3 4 5\n\n", 0}, // and by trailing whitespace
		{"1 2 3 x y z", 0},
		{"1 2 3 4 y z", 0},
		{"", 0},
		{" \n\t", 0},
	};
	for (const auto& c : cases)
	{
		const std::string path = folder.path().string() + "/points.txt";
		std::ofstream(path) << c.text;
		EXPECT_EQ(BenchFiles::readPoints(path).size(), c.points) << '"' << c.text << '"';
	}
}

TEST(BenchFiles, ThreadsOfOneBenchmarkAreGivenBack)
{
	// What runs after a benchmark at 1 thread keeps the program's count, as it does Eigen's.
	const int before = omp_get_max_threads();
	omp_set_num_threads(3);
	{
		const BenchFiles::ScopedThreads scoped(1);
		EXPECT_EQ(omp_get_max_threads(), 1);
		EXPECT_EQ(Eigen::nbThreads(), 1);
	}
	EXPECT_EQ(omp_get_max_threads(), 3);
	EXPECT_EQ(Eigen::nbThreads(), 3);
	omp_set_num_threads(before);
}

TEST(BenchFiles, ANaNErrorStaysTheWorstFromEitherSide)
{
	// Folded in either order, a NaN among the errors must not leave a small figure behind.
	const double errors[][3] = {{0.5, NAN, 0.25}, {NAN, 0.5, 0.25}, {0.25, 0.5, NAN}};
	for (const auto& figures : errors)
	{
		double worst = 0.0;
		for (const double e : figures)
			worst = BenchFiles::worse(worst, e);
		EXPECT_TRUE(std::isnan(worst)) << worst;
	}
	EXPECT_EQ(BenchFiles::worse(BenchFiles::worse(0.0, 0.5), 0.25), 0.5);
}
