#include "host/core/TemporaryDirectory.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

using namespace Kestrion;

namespace
{
/// Exit code and everything `program` wrote, run with `options` for a few milliseconds a benchmark.
std::pair<int, std::string> runWith(const std::string& program, const std::string& options, const std::string& folder)
{
	const std::string out = folder + "/out";
	const int status = std::system(("'" + program + "' " + options + " --benchmark_min_time=0.001 >'" + out + "' 2>&1").c_str());
	std::ifstream in(out);
	return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}

/// 25 points within 40 mm of (x, 0, 0).
void writePoints(const std::string& path, double x)
{
	std::ofstream points(path);
	for (int i = 0; i < 25; ++i)
		points << x + 40.0 * std::sin(i * 1.3) << " " << 40.0 * std::cos(i * 0.7) << " " << 40.0 * std::sin(i * 0.4 + 1.0) << "\n";
}
}

TEST(BenchChecks, WarpFailsWhereTheGpuFillDiffersFromTheCpuFill)
{
	// 100 m from the origin the shader's single precision leaves hundredths of a millimetre:
	// those fields are not the same answer, so their times are no comparison.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	writePoints(dir + "/near.txt", 0.0);
	writePoints(dir + "/far.txt", 1e5);
	for (const auto& [file, code] : {std::pair{"near.txt", 0}, std::pair{"far.txt", 1}})
	{
		const auto [got, out] = runWith(BuildPaths::warpBench, "--samples=" + dir + "/" + file + " --benchmark_filter=" + file, dir);
		if (out.find("no GPU fill") != std::string::npos)
			GTEST_SKIP() << "No GPU fill here: " << out;
		EXPECT_EQ(got, code) << file << "\n" << out;
		EXPECT_EQ(out.find("the GPU and CPU fills differ by") != std::string::npos, code != 0) << file << "\n" << out;
	}
}
