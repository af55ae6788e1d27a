// The reference for the ICP figures: Open3D's point-to-point ICP, built in only when the library
// is installed (Debian's libopen3d-dev); without it the comparison is skipped. It runs as a plain
// program of that library would: in a process of its own, under its OpenMP runtime's default wait
// policy (this program's own threads wait passively), with the library's default convergence
// criteria unless a step count is forced.

#include "IcpFiles.h"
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

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Kestrion::Bench
{
#ifdef KESTRION_WITH_OPEN3D
std::string referenceName()
{
	return "Open3D point-to-point";
}

int referenceRunMain(int argc, char** argv)
{
	// referenceRunFlag FIXED MOVING MAX_ITERATION [count]: with "count" the library's debug log
	// is on, one line per iteration, so that its steps can be counted (not in timed runs).
	if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "count") == 0))
	{
		std::fprintf(stderr, "%s FIXED MOVING MAX_ITERATION [count]\n", referenceRunFlag);
		return 2;
	}
	if (argc == 6)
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
	const auto start = std::chrono::steady_clock::now();
	const reg::RegistrationResult result =
		reg::RegistrationICP(source, target, matchDistance, Eigen::Matrix4d::Identity(), reg::TransformationEstimationPointToPoint(false), criteria);
	const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	std::fflush(stdout);
	std::printf("\nresult %.17g", milliseconds);
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			std::printf(" %.17g", result.transformation_(r, c));
	std::printf("\n");
	return 0;
}

std::optional<IcpRun> runReference(const std::string& fixedPath, const std::string& movingPath, int maxIteration, int threads, bool countSteps)
{
	// The environment as a plain start would have it: no wait policy, the thread count asked for.
	std::vector<std::string> variables;
	for (char** e = environ; *e; ++e)
		if (std::strncmp(*e, "OMP_WAIT_POLICY=", 16) != 0 && std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0)
			variables.emplace_back(*e);
	variables.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
	std::vector<char*> env;
	for (auto& v : variables)
		env.push_back(v.data());
	env.push_back(nullptr);
	std::string self = "/proc/self/exe";
	std::string flag = referenceRunFlag;
	std::string fixedArg = fixedPath;
	std::string movingArg = movingPath;
	std::string count = std::to_string(maxIteration);
	std::string counting = "count";
	std::vector<char*> args{self.data(), flag.data(), fixedArg.data(), movingArg.data(), count.data(), countSteps ? counting.data() : nullptr, nullptr};

	int out[2];
	if (pipe(out) != 0)
		return std::nullopt;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, out[0]);
	pid_t child = 0;
	const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, args.data(), env.data());
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	std::string text;
	char buffer[4096];
	for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
		text.append(buffer, static_cast<size_t>(n));
	close(out[0]);
	int status = 0;
	if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return std::nullopt;
	IcpRun run;
	const size_t result = text.rfind("\nresult ");
	if (result == std::string::npos)
		return std::nullopt;
	if (countSteps)
		for (size_t at = text.find("ICP Iteration #"); at < result; at = text.find("ICP Iteration #", at + 1))
			++run.iterations;
	std::istringstream in(text.substr(result + 8));
	in.imbue(std::locale::classic());
	in >> run.milliseconds;
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			in >> run.transform(r, c);
	if (!in || !run.transform.allFinite())
		return std::nullopt;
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

std::optional<IcpRun> runReference(const std::string&, const std::string&, int, int, bool)
{
	return std::nullopt;
}
#endif
}
