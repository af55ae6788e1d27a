/*
 * Measures from how many displaced starts the default registration loop still reaches the answer
 * of the plain loop, and prints one table row per angle. For each draw a moving set with a known
 * true transform is built, both loops run from it to their own stop, and the plain one is then run
 * on until it settles. Only pairs whose settled answer passes the judging check enter the step and
 * outcome sums; the rest show up as pairs alone. The rows add up to a final total, followed by the
 * lost starts.
 */
#include "StartTable.h"
#include "IcpFiles.h"
#include "PointFile.h"

#include "tests/anatomy/registration/icp/PlainAnswer.h"

#include <Eigen/Geometry>

#include <cmath>
#include <cstdio>
#include <random>

namespace Kestrion::Bench
{
namespace
{
using ICPTest::mapped;
using ICPTest::medianSpacing;

/// Where the plain loop's steps settle from `start` (applied to the moving points), if they do.
std::optional<Eigen::Matrix4d> plainAnswer(const Points& fixed, const Points& moving, const Eigen::Matrix4d& start)
{
	// Captured by reference below because settled() is asked after the run, on the same object the
	// steps went through.
	ICPTest::Settling settling;
	const IcpRun run =
		runProject(fixed, mapped(start, moving), ICPTest::Settling::budget, false, std::nullopt, [&](int, const Eigen::Matrix4d& T) { return settling(T); });
	if (!settling.settled())
		return std::nullopt;
	// The run saw points already moved by `start`, so its transform comes after `start` to act on
	// the original moving points.
	return Eigen::Matrix4d(run.transform * start);
}

// Sums for one angle, or for the whole table through add. print must keep the column order of the
// table head in runStartTable.
struct Row
{
	int pairs = 0;
	int judged = 0;
	int same = 0;
	int notConverged = 0;
	int restarts = 0;
	long defaultSteps = 0;
	long plainSteps = 0;

	void add(const Row& other)
	{
		pairs += other.pairs;
		judged += other.judged;
		same += other.same;
		notConverged += other.notConverged;
		restarts += other.restarts;
		defaultSteps += other.defaultSteps;
		plainSteps += other.plainSteps;
	}
	void print(const std::string& label) const
	{
		std::printf("| %s | %d | %d | %d | %d | %d | %d | %ld | %ld |\n", label.c_str(), pairs, judged, same, judged - same, notConverged, restarts, defaultSteps,
					plainSteps);
	}
};
}

int runStartTable(const std::string& fixedPath, const std::optional<std::string>& secondPath, const StartTableOptions& options)
{
	std::string error;
	const auto fixed = readPointFile(fixedPath, error);
	// Read only after the first file succeeded, so `error` still holds the first file's reason.
	const auto secondFile = fixed && secondPath ? readPointFile(*secondPath, error) : std::nullopt;
	if (!fixed || fixed->size() < 2 || (secondPath && (!secondFile || secondFile->empty())))
	{
		std::fprintf(stderr, "%s\n", !error.empty() ? error.c_str() : "a point file holds too few points");
		return 2;
	}
	// Written as a negation so that a NaN noise is refused as well.
	if (!(options.noise >= 0.0) || options.draws < 1)
	{
		std::fprintf(stderr, "start table: a noise of 0 mm or more and at least one draw expected\n");
		return 1;
	}
	const bool shared = !secondFile;
	const Points second = shared ? *fixed : mapped(options.secondToFixed.value_or(Eigen::Matrix4d::Identity()), *secondFile);
	const double spacing = medianSpacing(*fixed);
	const Eigen::Vector3d centre = ICPTest::centroid(*fixed);
	std::printf("fixed %zu points (median spacing %.3f mm); moving: ", fixed->size(), spacing);
	if (shared)
		std::printf("the fixed points with Gaussian noise of %g mm\n", options.noise);
	else
		std::printf("a second sample of %zu points\n", second.size());
	std::printf("%d starts per angle, each about a random axis through the centroid with half as many mm along a random direction\n", options.draws);
	std::printf("judged: pairs whose plain answer (its steps run on from its own stop until they settle) is within %.3f mm RMS of the truth\n",
				ICPTest::judgedWithin(shared, spacing));
	std::printf("same: the default loop ends %s\n\n",
				shared ? "within 0.01 mm RMS of the plain answer" : "no further from the truth than the plain answer or its own stop, plus a quarter spacing");
	std::printf("| start | pairs | judged | same | lost | default not converged | plain restarts | default steps | plain steps (own stop) |\n");
	std::printf("|---|---|---|---|---|---|---|---|---|\n");
	Row all;
	std::vector<std::string> lost;
	for (size_t a = 0; a < options.degrees.size(); ++a)
	{
		const double degrees = options.degrees[a];
		Row row;
		for (int draw = 1; draw <= options.draws; ++draw)
		{
			// The seed depends only on the draw and the rounded angle, so other angles in the
			// table do not change a start: draw 3 at 20° gives 3020.
			std::mt19937 rng(static_cast<std::uint32_t>(1000 * draw) + static_cast<std::uint32_t>(std::lround(degrees)));
			std::normal_distribution<double> normal(0.0, 1.0);
			const Eigen::Vector3d axis = Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized();
			const Eigen::Vector3d along = Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized();
			// Noise is drawn after the axis and direction, so another noise level keeps the same
			// starts.
			const Points moved = shared && options.noise > 0.0 ? ICPTest::noisy(second, options.noise, rng) : second;
			const Eigen::Matrix3d turn = ICPTest::rotation(degrees, axis);
			// Turns about the centroid, then shifts: at 20° the centroid itself moves by 10 mm.
			const Eigen::Matrix4d truth = ICPTest::affine(turn, centre - turn * centre + 0.5 * degrees * along);
			// The moving points are displaced by the inverse, so `truth` is what brings them back
			// onto the fixed ones.
			const ICPTest::SurfacePair pair{*fixed, mapped(truth.inverse(), moved), truth};
			++row.pairs;
			const IcpRun plain = runProject(*fixed, pair.moving, std::nullopt, false, std::nullopt);
			const IcpRun extrapolated = runProject(*fixed, pair.moving, std::nullopt, true, std::nullopt);
			const auto answer = plainAnswer(*fixed, pair.moving, plain.transform);
			if (!answer)
				continue;
			const ICPTest::AnswerCheck check = ICPTest::checkAnswer(pair, shared, spacing, *answer, plain.transform, extrapolated.transform);
			if (!check.judged)
				continue;
			++row.judged;
			row.defaultSteps += extrapolated.iterations;
			row.plainSteps += plain.iterations;
			row.notConverged += extrapolated.converged ? 0 : 1;
			row.restarts += extrapolated.plainRestarts;
			if (check.same)
			{
				++row.same;
				continue;
			}
			char line[256];
			std::snprintf(line, sizeof line, "lost: %g°, draw %d: the default loop ends %.4f mm from the truth in %d steps, the plain answer %.4f mm", degrees, draw,
						  check.error, extrapolated.iterations, check.answerError);
			lost.emplace_back(line);
		}
		char label[32];
		std::snprintf(label, sizeof label, "%g°", degrees);
		row.print(label);
		std::fflush(stdout);
		all.add(row);
	}
	all.print("all");
	// Held back until now so that these lines do not break up the table.
	for (const std::string& line : lost)
		std::printf("%s\n", line.c_str());
	return 0;
}
}
