// The reference for the ICP figures: Open3D's point-to-point ICP, built in only when the library
// is installed (Debian's libopen3d-dev); without it the comparison is skipped. It runs as a plain
// program of that library would: in a process of its own, under its OpenMP runtime's default wait
// policy (this program's own threads wait passively), with the library's default convergence
// criteria unless a step count is forced.

#include "IcpFiles.h"
#include "OwnProcess.h"
#include "PointFile.h"

#ifdef KESTRION_WITH_OPEN3D
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>
#include <open3d/utility/Logging.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace Kestrion::Bench
{
#ifdef KESTRION_WITH_OPEN3D
std::string referenceName()
{
	return "Open3D point-to-point";
}

int referenceRunMain(int argc, char** argv)
{
	// referenceRunFlag FIXED MOVING MAX_ITERATION [count|warm]: with "count" the library's debug
	// log is on, one line per iteration, so that its steps can be counted (not in timed runs); with
	// "warm" the same registration runs once untimed first.
	const bool count = argc == 6 && std::strcmp(argv[5], "count") == 0;
	const bool warm = argc == 6 && std::strcmp(argv[5], "warm") == 0;
	if (argc != 5 && !count && !warm)
	{
		std::fprintf(stderr, "%s FIXED MOVING MAX_ITERATION [count|warm]\n", referenceRunFlag);
		return 2;
	}
	if (count)
		open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Debug);
	std::string error;
	const auto fixed = readPointFile(argv[2], error);
	const auto moving = fixed ? readPointFile(argv[3], error) : std::nullopt;
	if (!fixed || !moving)
	{
		std::fprintf(stderr, "%s\n", error.c_str());
		return 1;
	}
	namespace reg = open3d::pipelines::registration;
	open3d::geometry::PointCloud target;
	target.points_ = *fixed;
	open3d::geometry::PointCloud source;
	source.points_ = *moving;
	// A match distance far beyond the starts' offsets: every point finds its pair, as in the
	// project's loop, which rejects none.
	constexpr double matchDistance = 50.0;
	reg::ICPConvergenceCriteria criteria;
	criteria.max_iteration_ = std::atoi(argv[4]);
	if (warm)
		reg::RegistrationICP(source, target, matchDistance, Eigen::Matrix4d::Identity(), reg::TransformationEstimationPointToPoint(false), criteria);
	const auto start = std::chrono::steady_clock::now();
	const reg::RegistrationResult result =
		reg::RegistrationICP(source, target, matchDistance, Eigen::Matrix4d::Identity(), reg::TransformationEstimationPointToPoint(false), criteria);
	const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	printRunResult(milliseconds, result.transformation_, 0);
	return 0;
}

std::optional<IcpRun> runReference(const std::string& fixedPath, const std::string& movingPath, int maxIteration, int threads, bool countSteps,
								   bool warm)
{
	std::vector<std::string> arguments{referenceRunFlag, fixedPath, movingPath, std::to_string(maxIteration)};
	if (countSteps)
		arguments.push_back("count");
	else if (warm)
		arguments.push_back("warm");
	const std::optional<std::string> output = runOwnProcess(arguments, threads);
	if (!output)
		return std::nullopt;
	std::optional<IcpRun> run = parseRunResult(*output);
	if (run && countSteps)
	{
		const std::string& text = *output;
		const size_t end = text.rfind("\nresult ");
		for (size_t at = text.find("ICP Iteration #"); at < end; at = text.find("ICP Iteration #", at + 1))
			++run->iterations;
	}
	return run;
}
#else
std::string referenceName()
{
	return {};
}

int referenceRunMain(int, char**)
{
	std::fprintf(stderr, "no reference library built in\n");
	return 1;
}

std::optional<IcpRun> runReference(const std::string&, const std::string&, int, int, bool, bool)
{
	return std::nullopt;
}
#endif
}
