#include "IcpFiles.h"

#include "PointFile.h"
#include "anatomy/registration/icp/AbstractMulticlassICP.h"
#include "host/lib/math/NearestNeighborSearch.h"

#include <Eigen/Geometry>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace Kestrion::Bench
{
namespace
{
using namespace ASCRegistrationMethods;
using namespace ASCRegistrationMethods::ICPUtils;
using Sets = std::vector<PointsWithMetadata>;

constexpr const char* weighting = "rigid, moving points matched to their nearest fixed points; each pair weighted by h^-1.5 for the h "
								  "pairs sharing its fixed point, then reweighted by Geman-McClure from its residual (two solves per step)";

Eigen::Vector3d mapped(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
	return m.topLeftCorner<3, 3>() * p + m.topRightCorner<3, 1>();
}

/// A skull-sized closed surface: an ellipsoid of 90 × 75 × 65 mm half axes with broad bumps and
/// dents (brows, sockets, a crest) and a flattened base, so that no motion slides it onto itself.
Eigen::Vector3d surfacePoint(const Eigen::Vector3d& unit)
{
	static const std::vector<std::pair<Eigen::Vector3d, double>> features = [] {
		std::mt19937 rng(7);
		std::normal_distribution<double> normal(0.0, 1.0);
		std::vector<std::pair<Eigen::Vector3d, double>> out;
		for (int k = 0; k < 40; ++k)
			out.emplace_back(Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized(), k % 2 ? 6.0 : -4.0);
		return out;
	}();
	double radial = 0.0;
	for (const auto& [direction, height] : features)
		radial += height * std::exp(-(unit - direction).squaredNorm() / 0.02);
	Eigen::Vector3d p = Eigen::Vector3d(90.0 * unit.x(), 75.0 * unit.y(), 65.0 * unit.z()) + radial * unit;
	if (p.z() < -40.0)
		p.z() = -40.0 - 0.3 * (-40.0 - p.z());
	return p;
}

Points sampleSurface(int count, std::mt19937& rng)
{
	std::normal_distribution<double> normal(0.0, 1.0);
	std::normal_distribution<double> noise(0.0, 0.1);
	Points points(static_cast<size_t>(count));
	for (auto& p : points)
		p = surfacePoint(Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized()) +
			Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
	return points;
}

bool writePly(const std::string& path, const Points& points)
{
	std::ofstream out(path, std::ios::binary);
	out << "ply\nformat binary_little_endian 1.0\nelement vertex " << points.size()
		<< "\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
	out.write(reinterpret_cast<const char*>(points.data()), static_cast<std::streamsize>(points.size() * sizeof(Eigen::Vector3d)));
	return static_cast<bool>(out);
}

double median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	const size_t n = values.size();
	return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/// Stops a run at the first step whose transform is at least as accurate as `target`, and notes
/// the time to it (the checks' own time left out).
struct Target
{
	std::function<double(const Eigen::Matrix4d&)> accuracy;
	double target = 0.0;
	std::optional<double> milliseconds;
	int steps = 0;
};

/// One registration by this project's loop, timed from the indexing of the points to the moved
/// points and their final distances; with `target`, the loop's own stop is off (up to 500 steps)
/// and the run ends where the target is reached.
IcpRun runProject(const Points& fixed, const Points& moving, std::optional<int> iterations, const std::optional<Eigen::Matrix4d>& truth,
				  Target* target = nullptr)
{
	const Sets fixedSets{PointsWithMetadata(AnatomyPlugin::ContentType::PointClouds, "fixed", "points", fixed)};
	Sets movingSets{PointsWithMetadata(AnatomyPlugin::ContentType::PointClouds, "moving", "points", moving)};
	AffineLinearFit<Rigid> fit(1);
	AbstractMulticlassICP<AffineLinearFit<Rigid>> icp(fit, fixedSets, movingSets);
	icp.correspondenceDirection = ICP::ProjectOntoFixed;
	icp.maxIterations = static_cast<double>(iterations.value_or(500));
	icp.setStopWhenConverged(!iterations && !target);
	const auto start = std::chrono::steady_clock::now();
	double checking = 0.0;
	if (target)
		icp.setStepObserver([&](int step, const Eigen::Matrix4d& T) {
			const auto now = std::chrono::steady_clock::now();
			const bool reached = target->accuracy(T) <= target->target;
			if (reached)
			{
				target->milliseconds = std::chrono::duration<double, std::milli>(now - start).count() - checking;
				target->steps = step;
			}
			checking += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - now).count();
			return !reached;
		});
	const MulticlassICPResult result = icp.run();
	IcpRun run;
	run.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() - checking;
	run.iterations = result.iterations;
	run.rmsNearest = result.finalDistances.empty() ? 0.0 : result.finalDistances.front();
	run.transform = icp.transform();
	if (truth)
		run.errorToTruth = errorBetween(run.transform, *truth, moving);
	return run;
}

/// Medians of `repeats` runs of `once` (time, distances, error; iterations of the last run).
template <class Once>
IcpRun medianOf(int repeats, Once once)
{
	std::vector<double> times;
	std::vector<double> distances;
	std::vector<double> errors;
	IcpRun last;
	for (int r = 0; r < std::max(repeats, 1); ++r)
	{
		last = once();
		times.push_back(last.milliseconds);
		distances.push_back(last.rmsNearest);
		if (last.errorToTruth)
			errors.push_back(*last.errorToTruth);
	}
	last.milliseconds = median(times);
	last.rmsNearest = median(distances);
	if (!errors.empty())
		last.errorToTruth = median(errors);
	return last;
}

void print(const char* who, const IcpRun& run, bool withIterations)
{
	std::printf("  %-26s %9.1f ms", who, run.milliseconds);
	if (withIterations)
		std::printf(", %3d iterations (%.2f ms each)", run.iterations, run.iterations > 0 ? run.milliseconds / run.iterations : 0.0);
	std::printf(", RMS nearest %.4f mm", run.rmsNearest);
	if (run.errorToTruth)
		std::printf(", error to truth %.4f mm", *run.errorToTruth);
	std::printf("\n");
}

/// How close a transform takes the moving points: the error to the truth when it is known, else
/// the RMS distance to the nearest fixed points.
double accuracyOf(const Eigen::Matrix4d& T, const Points& fixed, const Points& moving, const std::optional<Eigen::Matrix4d>& truth)
{
	if (truth)
		return errorBetween(T, *truth, moving);
	Points moved = moving;
	for (auto& p : moved)
		p = mapped(T, p);
	return rmsNearest(fixed, moved);
}

}

double rmsNearest(const Points& fixed, const Points& points)
{
	NearestNeighborSearch search;
	search.buildIndex(fixed);
	std::vector<int> indices;
	std::vector<double> squared;
	search.findNearestNeighbors(points, 1, indices, &squared);
	double sum = 0.0;
	for (double d : squared)
		sum += d;
	return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, squared.size())));
}

double errorBetween(const Eigen::Matrix4d& found, const Eigen::Matrix4d& truth, const Points& points)
{
	double sum = 0.0;
	for (const Eigen::Vector3d& p : points)
		sum += (mapped(found, p) - mapped(truth, p)).squaredNorm();
	return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, points.size())));
}

std::optional<Eigen::Matrix4d> readMatrixFile(const std::string& path, std::string& error)
{
	std::ifstream in(path);
	if (!in)
	{
		error = path + ": cannot be read";
		return std::nullopt;
	}
	std::vector<double> values;
	std::string word;
	while (in >> word && values.size() < 16)
	{
		std::istringstream number(word);
		number.imbue(std::locale::classic());
		double v = 0.0;
		if (!(number >> v) || !std::isfinite(v))
		{
			error = path + ": \"" + word + "\" is not a finite number";
			return std::nullopt;
		}
		values.push_back(v);
	}
	if (values.size() != 12 && values.size() != 16)
	{
		error = path + ": 12 or 16 numbers expected, " + std::to_string(values.size()) + " found";
		return std::nullopt;
	}
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	for (size_t k = 0; k < 12; ++k)
		m(static_cast<Eigen::Index>(k / 4), static_cast<Eigen::Index>(k % 4)) = values[k];
	return m;
}

bool writeSamplePair(const std::string& folder, int points, std::string& error)
{
	if (points < 1)
	{
		error = "a sample needs at least one point";
		return false;
	}
	std::mt19937 rng(20240611);
	const Points fixed = sampleSurface(points, rng);
	Eigen::Matrix4d truth = Eigen::Matrix4d::Identity();
	truth.topLeftCorner<3, 3>() = Eigen::AngleAxisd(3.0 * M_PI / 180.0, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	truth.topRightCorner<3, 1>() = Eigen::Vector3d(2.0, -1.5, 1.0);
	const Eigen::Matrix4d away = truth.inverse();
	Points moving = sampleSurface(points, rng);
	for (auto& p : moving)
		p = mapped(away, p);
	std::ofstream truthFile(folder + "/truth.txt");
	truthFile.precision(17);
	for (int r = 0; r < 4; ++r)
		truthFile << truth(r, 0) << ' ' << truth(r, 1) << ' ' << truth(r, 2) << ' ' << truth(r, 3) << '\n';
	if (!writePly(folder + "/fixed.ply", fixed) || !writePly(folder + "/moving.ply", moving) || !truthFile)
	{
		error = "cannot write into " + folder;
		return false;
	}
	return true;
}

int runFilePair(const std::string& fixedPath, const std::string& movingPath, const IcpFileOptions& options)
{
	std::string error;
	const auto fixed = readPointFile(fixedPath, error);
	const auto moving = fixed ? readPointFile(movingPath, error) : std::nullopt;
	if (!fixed || !moving || fixed->empty() || moving->empty())
	{
		std::fprintf(stderr, "%s\n", !error.empty() ? error.c_str() : "a point file holds no points");
		return 1;
	}
	std::printf("fixed %zu points, moving %zu points\nweighting: %s\n", fixed->size(), moving->size(), weighting);
	std::printf("stop: %s; median of %d runs\n", options.iterations ? ("exactly " + std::to_string(*options.iterations) + " steps").c_str()
																	: "the loop's own (two changes below 0.01 in a row, at most 500 steps)",
				options.repeats);
	std::printf("start: RMS nearest %.4f mm", rmsNearest(*fixed, *moving));
	if (options.truth)
		std::printf(", error to truth %.4f mm", errorBetween(Eigen::Matrix4d::Identity(), *options.truth, *moving));
	std::printf("\n");

	const bool compare = options.compare && !referenceName().empty();
	if (options.compare && !compare)
		std::printf("(no reference library built in: comparison skipped)\n");
	std::vector<int> threads = options.threads;
	if (threads.empty())
		threads.push_back(omp_get_max_threads());
	for (int t : threads)
	{
		omp_set_num_threads(t);
		std::printf("%d thread(s):\n", t);
		// Alternating runs: load from other processes falls on both alike.
		std::vector<IcpRun> ours;
		std::vector<IcpRun> theirs;
		for (int r = 0; r < std::max(options.repeats, 1); ++r)
		{
			ours.push_back(runProject(*fixed, *moving, options.iterations, options.truth));
			if (compare)
			{
				theirs.push_back(*runReference(*fixed, *moving, options.iterations.value_or(30)));
				if (options.truth)
					theirs.back().errorToTruth = errorBetween(theirs.back().transform, *options.truth, *moving);
			}
		}
		size_t next = 0;
		const IcpRun own = medianOf(options.repeats, [&] { return ours[next++]; });
		print("this project", own, true);
		if (!compare)
			continue;
		next = 0;
		const IcpRun reference = medianOf(options.repeats, [&] { return theirs[next++]; });
		print(referenceName().c_str(), reference, false);
		// Time to an answer at least as close as the reference's: runs stopped where they get there.
		Target target;
		target.target = options.truth ? *reference.errorToTruth : reference.rmsNearest;
		target.accuracy = [&](const Eigen::Matrix4d& T) { return accuracyOf(T, *fixed, *moving, options.truth); };
		std::vector<double> times;
		for (int r = 0; r < std::max(options.repeats, 1); ++r)
		{
			target.milliseconds.reset();
			// The whole run counts: it ends with the moved points and their distances.
			const IcpRun run = runProject(*fixed, *moving, std::nullopt, options.truth, &target);
			if (!target.milliseconds)
				break;
			times.push_back(run.milliseconds);
		}
		const char* measure = options.truth ? "error to truth" : "RMS nearest";
		if (times.size() < static_cast<size_t>(std::max(options.repeats, 1)))
		{
			std::printf("  this project did not reach the reference's %s of %.4f mm in 500 steps\n", measure, target.target);
			continue;
		}
		std::printf("  this project reached the reference's %s (%.4f mm) after %d steps, %.1f ms\n", measure, target.target,
					target.steps, median(times));
		std::printf("  time ratio to the reference: %.2f to the same accuracy, %.2f at the project's own stop\n",
					median(times) / reference.milliseconds, own.milliseconds / reference.milliseconds);
	}
	return 0;
}
}
