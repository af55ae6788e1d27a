/*
 * Measures how fast and how closely rigid ICP brings a moving point cloud onto a fixed one, and
 * writes point pairs with a known motion to test it on. A comparison reads both files, runs the
 * registration in this process or in child processes, and reduces the repeated runs to medians
 * before printing them. Child runs hand back time, transform and step count as text; distances and
 * errors are then worked out here from the transform, by the same code for both sides. Later
 * stages depend on earlier ones: the step table needs the step count of the timed runs, and the
 * time to a given accuracy may take its target from the reference's result.
 */
#include "IcpFiles.h"
#include "OwnProcess.h"

#include "MeshRegFiles.h"
#include "PointFile.h"
#include "SurfaceSample.h"
#include "anatomy/registration/icp/AbstractMulticlassICP.h"
#include "host/lib/math/NearestNeighborSearch.h"

#include <Eigen/Geometry>

#include <omp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <cctype>
#include <sstream>

namespace Kestrion::Bench
{
namespace
{
using namespace ASCRegistrationMethods;
using namespace ASCRegistrationMethods::ICPUtils;
using Sets = std::vector<PointsWithMetadata>;

// Text for the printed header; nothing is computed from it, so a change to the pair weights has to
// be repeated here by hand.
constexpr const char* weighting = "rigid, moving points matched to their nearest fixed points; each pair weighted by h^-1.5 for the h "
								  "pairs sharing its fixed point, then reweighted by Geman-McClure from its residual (two solves per step)";

// Uses the upper three rows alone, which is right for matrices whose last row is 0 0 0 1;
// matrixFromNumbers enforces that for the ones it builds.
Eigen::Vector3d mapped(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
	return m.topLeftCorner<3, 3>() * p + m.topRightCorner<3, 1>();
}

/// A skull-sized closed surface: an ellipsoid of 90 × 75 × 65 mm half axes with broad bumps and
/// dents (brows, sockets, a crest) and a flattened base, so that no motion slides it onto itself.
Eigen::Vector3d surfacePoint(const Eigen::Vector3d& unit)
{
	// Built once from its own fixed seed, apart from the caller's generator, so that every sample
	// is drawn from the same surface. A different seed or count here changes the shape behind all
	// sample pairs.
	static const std::vector<std::pair<Eigen::Vector3d, double>> features = [] {
		std::mt19937 rng(7);
		std::normal_distribution<double> normal(0.0, 1.0);
		std::vector<std::pair<Eigen::Vector3d, double>> out;
		for (int k = 0; k < 40; ++k)
			out.emplace_back(Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized(), k % 2 ? 6.0 : -4.0);
		return out;
	}();
	// The Gaussian falls off with the squared chord between unit directions, which keeps each
	// feature local: at a chord of 0.1 a 6 mm bump adds 6·exp(-0.5), about 3.6 mm, and at 0.3 less
	// than 0.1 mm.
	double radial = 0.0;
	for (const auto& [direction, height] : features)
		radial += height * std::exp(-(unit - direction).squaredNorm() / 0.02);
	// The bumps push along the direction from the centre, not along the ellipsoid's normal, so one
	// direction still gives exactly one surface point.
	Eigen::Vector3d p = Eigen::Vector3d(90.0 * unit.x(), 75.0 * unit.y(), 65.0 * unit.z()) + radial * unit;
	// Depth below -40 is squeezed to 30 % and not cut off, which leaves the surface without a step
	// at the edge: z = -60 becomes -40 - 0.3·20 = -46.
	if (p.z() < -40.0)
		p.z() = -40.0 - 0.3 * (-40.0 - p.z());
	return p;
}

// Draws from the caller's generator and advances it, so two calls in a row give different points
// of the same surface, each with 0.1 mm of noise per axis.
Points sampleBumpySurface(int count, std::mt19937& rng)
{
	// Three normal draws scaled to length one give directions spread evenly over the sphere;
	// uniform draws per axis would crowd towards the cube's corners.
	std::normal_distribution<double> normal(0.0, 1.0);
	std::normal_distribution<double> noise(0.0, 0.1);
	Points points(static_cast<size_t>(count));
	for (auto& p : points)
		p = surfacePoint(Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized()) +
			Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
	return points;
}

// Takes its values by copy because it sorts them. An even count gives the mean of the middle two,
// so 1, 3, 4, 10 yields 3.5; an empty list yields 0.
double median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	const size_t n = values.size();
	return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/// This project's run in a process of its own, as the reference's runs are: it starts, reads
/// the files, and is timed from the indexing on; the figures are measured here.
std::optional<IcpRun> runProjectProcess(const std::string& fixedPath, const std::string& movingPath, std::optional<int> iterations,
										bool accelerated, int threads, bool warm)
{
	// The order must match what projectRunMain reads from argv[2] to argv[5]. A missing step limit
	// travels as 0, which the child turns back into no limit.
	std::vector<std::string> arguments{projectRunFlag, fixedPath, movingPath, std::to_string(iterations.value_or(0)), accelerated ? "1" : "0"};
	if (warm)
		arguments.push_back("warm");
	// The child prints time, transform and step count but no distances, so the caller has to fill
	// those in from the transform, as runFilePair does.
	const std::optional<std::string> output = runOwnProcess(arguments, threads);
	return output ? parseRunResult(*output) : std::nullopt;
}

/// Medians of the runs (time, distances, error; iterations of the last run).
IcpRun medianOf(const std::vector<IcpRun>& runs)
{
	// Each figure gets its own median, so the time and the error reported together may stem from
	// different runs.
	std::vector<double> times;
	std::vector<double> distances;
	std::vector<double> errors;
	for (const IcpRun& run : runs)
	{
		times.push_back(run.milliseconds);
		distances.push_back(run.rmsNearest);
		if (run.errorToTruth)
			errors.push_back(*run.errorToTruth);
	}
	// Starting from the last run supplies the fields without a median, the transform among them;
	// no runs at all give a default IcpRun.
	IcpRun out = runs.empty() ? IcpRun() : runs.back();
	out.milliseconds = median(times);
	out.rmsNearest = median(distances);
	if (!errors.empty())
		out.errorToTruth = median(errors);
	return out;
}

/// The angle in degrees of the rotation that takes the found transform's onto the true one.
double rotationErrorDegrees(const Eigen::Matrix4d& found, const Eigen::Matrix4d& truth)
{
	// The transpose of a rotation is its inverse, so r is the rotation between the two; swapping
	// them turns it round but leaves the angle the same.
	const Eigen::Matrix3d r = found.topLeftCorner<3, 3>() * truth.topLeftCorner<3, 3>().transpose();
	// The trace of a rotation is 1 + 2·cos(angle): 3 means 0 degrees and 1 means 90. The clamp is
	// needed because rounding can lift the cosine just above 1, where acos gives NaN.
	return std::acos(std::clamp((r.trace() - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

void print(const char* who, const IcpRun& run, const std::optional<Eigen::Matrix4d>& truth)
{
	std::printf("  %-24s %9.1f ms", who, run.milliseconds);
	// The test also keeps the division for the time per step from dividing by zero.
	if (run.iterations > 0)
		std::printf(", %3d steps (%.2f ms each)", run.iterations, run.milliseconds / run.iterations);
	std::printf(", RMS nearest %.4f mm", run.rmsNearest);
	if (run.errorToTruth)
		std::printf(", error to truth %.4f mm", *run.errorToTruth);
	if (truth)
		std::printf(" (rotation %.3f deg off)", rotationErrorDegrees(run.transform, *truth));
	std::printf("\n");
}

/// How close a transform takes the moving points: the error to the truth when it is known, else
/// the RMS distance to the nearest fixed points.
double accuracyOf(const Eigen::Matrix4d& T, const Points& fixed, const Points& moving, const std::optional<Eigen::Matrix4d>& truth)
{
	if (truth)
		return errorBetween(T, *truth, moving);
	// Works on a copy, as the caller goes on using the unmoved points. This branch also builds a
	// new index over the fixed points at every call, a real cost when it is called after each
	// step.
	Points moved = moving;
	for (auto& p : moved)
		p = mapped(T, p);
	return rmsNearest(fixed, moved);
}

}

// One-sided: each of the points looks for its nearest fixed point, not the reverse, so swapping
// the arguments generally changes the result.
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
	// The lower bound of 1 turns an empty set into 0 instead of 0/0.
	return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, squared.size())));
}

// Compares where the two transforms take the same point, with no neighbour search, so sliding
// along the surface counts as error too. Two transforms that differ by a 1 mm shift alone give 1
// mm for any non-empty set.
double errorBetween(const Eigen::Matrix4d& found, const Eigen::Matrix4d& truth, const Points& points)
{
	double sum = 0.0;
	for (const Eigen::Vector3d& p : points)
		sum += (mapped(found, p) - mapped(truth, p)).squaredNorm();
	return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, points.size())));
}

// Runs one registration in this process. A check, if given, is called from the loop with the step
// and the current transform, and its answer is handed back as whether to go on.
IcpRun runProject(const Points& fixed, const Points& moving, std::optional<int> iterations, bool accelerated,
				  const std::optional<Eigen::Matrix4d>& truth, const StepCheck& check)
{
	const Sets fixedSets{PointsWithMetadata(AnatomyPlugin::ContentType::PointClouds, "fixed", "points", fixed)};
	Sets movingSets{PointsWithMetadata(AnatomyPlugin::ContentType::PointClouds, "moving", "points", moving)};
	AffineLinearFit<Rigid> fit(1);
	AbstractMulticlassICP<AffineLinearFit<Rigid>> icp(fit, fixedSets, movingSets);
	icp.correspondenceDirection = ICP::ProjectOntoFixed;
	icp.maxIterations = static_cast<double>(iterations.value_or(stepBudget));
	// The loop's own criterion applies just when neither a step count nor a check is given: a
	// count asks for that many steps, and a check decides for itself when to end.
	icp.setStopWhenConverged(!iterations && !check);
	icp.setAccelerated(accelerated);
	// Started after the sets and the ICP object are built, so copying the points is left out of
	// the time.
	const auto start = std::chrono::steady_clock::now();
	double checking = 0.0;
	if (check)
		icp.setStepObserver([&](int step, const Eigen::Matrix4d& T) {
			// The check's own duration is added up and taken off below: a run of 120 ms that spent
			// 20 ms in checks reports 100 ms.
			const auto now = std::chrono::steady_clock::now();
			const bool goOn = check(step, T);
			checking += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - now).count();
			return goOn;
		});
	const MulticlassICPResult result = icp.run();
	IcpRun run;
	// Read straight after the run, before the transform is fetched and the error computed, so
	// neither counts as registration time.
	run.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() - checking;
	run.iterations = result.iterations;
	run.converged = result.converged;
	run.plainRestarts = result.plainRestarts;
	// One fixed and one moving set go in, so the first entry is the one wanted.
	run.rmsNearest = result.finalDistances.empty() ? 0.0 : result.finalDistances.front();
	run.transform = icp.transform();
	if (truth)
		run.errorToTruth = errorBetween(run.transform, *truth, moving);
	return run;
}

// Accepts the upper three rows or the full matrix, row by row, and reports through error when it
// returns nothing.
std::optional<Eigen::Matrix4d> matrixFromNumbers(const std::vector<double>& values, std::string& error)
{
	if (values.size() != 12 && values.size() != 16)
	{
		error = "12 or 16 numbers expected, " + std::to_string(values.size()) + " found";
		return std::nullopt;
	}
	// Compared exactly, without tolerance: mapped ignores this row, so any other content would be
	// dropped without notice.
	if (values.size() == 16 && !(values[12] == 0.0 && values[13] == 0.0 && values[14] == 0.0 && values[15] == 1.0))
	{
		error = "the last row must be 0 0 0 1";
		return std::nullopt;
	}
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	// Row-major order: k = 7 lands in row 1, column 3, the y shift.
	for (size_t k = 0; k < 12; ++k)
		m(static_cast<Eigen::Index>(k / 4), static_cast<Eigen::Index>(k % 4)) = values[k];
	return m;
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
	// Stops once 17 values are held, enough to know there are too many, so a large file given by
	// mistake is not read to its end.
	while (values.size() <= 16 && in >> word)
	{
		double v = 0.0;
		// from_chars ignores the locale, so the decimal sign is a point everywhere. Checking the
		// end rejects words such as 1.5x, and isfinite rejects inf and nan, which from_chars
		// accepts.
		const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
		if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(v))
		{
			error = path + ": \"" + word + "\" is not a finite number";
			return std::nullopt;
		}
		values.push_back(v);
	}
	const std::optional<Eigen::Matrix4d> m = matrixFromNumbers(values, error);
	// Reading ends at 17 values, so the count in the message from matrixFromNumbers would be wrong
	// for longer files and is replaced.
	if (!m)
		error = path + ": " + (values.size() > 16 ? "12 or 16 numbers expected, more found" : error);
	return m;
}

bool writeSamplePair(const std::string& folder, int points, std::string& error)
{
	if (points < 1)
	{
		error = "a sample needs at least one point";
		return false;
	}
	// The fixed seed makes the pair repeatable. Both samples draw from this one generator, fixed
	// points first, so they cover the same surface with different points.
	std::mt19937 rng(20240611);
	const Points fixed = sampleBumpySurface(points, rng);
	Eigen::Matrix4d truth = Eigen::Matrix4d::Identity();
	// A turn of 3 degrees about a slanted axis and a shift of about 2.7 mm. Both samples are still
	// in the same frame here; the motion is passed on to writePair with them.
	truth.topLeftCorner<3, 3>() = Eigen::AngleAxisd(3.0 * M_PI / 180.0, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	truth.topRightCorner<3, 1>() = Eigen::Vector3d(2.0, -1.5, 1.0);
	return writePair(folder, fixed, sampleBumpySurface(points, rng), truth, error);
}

// unusableSource tells a source that could not be read or decoded from a mistake in the options:
// bad options and a source without a surface to sample return false with it unset.
bool writeRealPair(const PairOptions& options, std::string& error, bool& unusableSource)
{
	unusableSource = false;
	if (options.points < 1)
	{
		error = "a pair needs at least one point";
		return false;
	}
	// Written as a negated comparison so that NaN, for which every ordering test is false, is
	// refused as well; the noise and spacing tests do the same.
	if (!(options.scale > 0.0) || !std::isfinite(options.scale))
	{
		error = "--icp_scale: a positive finite factor expected";
		return false;
	}
	if (options.noise && !(*options.noise >= 0.0))
	{
		error = "--icp_noise: a deviation of 0 mm or more expected";
		return false;
	}
	if (options.spacing && !(options.spacing->array() > 0.0).all())
	{
		error = "--icp_spacing: three positive distances in mm expected";
		return false;
	}
	// The lowered path serves the suffix tests alone; files are opened under the name as given.
	// The unsigned char parameter matters because tolower is undefined for negative char values.
	const auto lower = [](std::string text) {
		std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
		return text;
	};
	const std::string path = lower(options.source);
	const auto endsWith = [&](const std::string& suffix) { return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0; };
	const auto count = static_cast<size_t>(options.points);
	Points first;
	Points second;
	if (endsWith(".nii") || endsWith(".raw"))
	{
		const auto bytes = readFileBytes(options.source, error);
		unusableSource = !bytes;
		if (!bytes)
			return false;
		std::optional<Volume> volume;
		if (endsWith(".nii"))
			volume = readNifti(*bytes, error);
		else if (!options.dims)
			error = "a raw volume needs --icp_dims=X,Y,Z";
		else
			volume = readRaw(*bytes, *options.dims, "float", error);
		// A raw volume without dimensions is an option left out, not a bad file, so it does not
		// mark the source as unusable.
		unusableSource = !volume && (endsWith(".nii") || options.dims);
		if (!volume)
			return false;
		// Has to come before the sampling, which takes the volume with its spacing.
		if (options.spacing)
			volume->spacing = *options.spacing;
		first = sampleIsosurface(*volume, options.level, count, 1);
		second = sampleIsosurface(*volume, options.level, count, 2);
	}
	else
	{
		const auto surface = readSurfaceFile(options.source, error);
		unusableSource = !surface;
		if (!surface)
			return false;
		first = sampleSurface(*surface, count, 1);
		second = sampleSurface(*surface, count, 2);
	}
	if (first.empty() || second.empty())
	{
		error = options.source + ": no surface to sample (a level the volume never crosses, or no triangle area)";
		return false;
	}
	// Noise replaces the second sample with a disturbed copy of the first, so the points then
	// correspond one to one. It is divided by the scale because the scaling below multiplies it
	// again: 0.5 mm at scale 1000 is added as 0.0005 and ends as 0.5.
	if (options.noise)
	{
		std::mt19937 rng(2);
		std::normal_distribution<double> normal(0.0, *options.noise);
		second = first;
		for (auto& p : second)
			p += Eigen::Vector3d(normal(rng), normal(rng), normal(rng)) / options.scale;
	}
	for (Points* sample : {&first, &second})
		for (auto& p : *sample)
			p *= options.scale;
	// Taken after the scaling, so it is in the units of the written points. The emptiness test
	// above keeps the division valid.
	Eigen::Vector3d centre = Eigen::Vector3d::Zero();
	for (const auto& p : first)
		centre += p;
	centre /= static_cast<double>(first.size());
	return writePair(options.folder, first, second, startMotion(options.degrees, options.millimetres, centre), error);
}

// Returns 2 when the input cannot be used, 1 when a timed run fails and 0 otherwise. Each thread
// count goes through timed runs, a table of accuracy by step, and the time to a target accuracy.
int runFilePair(const std::string& fixedPath, const std::string& movingPath, const IcpFileOptions& options)
{
	std::string error;
	const auto fixed = readPointFile(fixedPath, error);
	// The second file is read only if the first succeeded, so the message about the first is not
	// overwritten.
	const auto moving = fixed ? readPointFile(movingPath, error) : std::nullopt;
	if (!fixed || !moving || fixed->empty() || moving->empty())
	{
		std::fprintf(stderr, "%s\n", !error.empty() ? error.c_str() : "a point file holds no points");
		return 2;
	}
	const bool compare = options.compare && !referenceName().empty();
	const char* measure = options.truth ? "error to truth" : "RMS nearest";
	const auto accuracy = [&](const Eigen::Matrix4d& T) { return accuracyOf(T, *fixed, *moving, options.truth); };
	// The figures of a run in a process of its own, measured here from its transform.
	const auto measured = [&](std::optional<IcpRun> run) {
		// A failed run passes through empty. Otherwise errorToTruth is set exactly when a truth
		// was given, which the dereferences further down rely on.
		if (run)
		{
			Points moved = *moving;
			for (auto& p : moved)
				p = mapped(run->transform, p);
			run->rmsNearest = rmsNearest(*fixed, moved);
			if (options.truth)
				run->errorToTruth = errorBetween(run->transform, *options.truth, *moving);
		}
		return run;
	};
	const auto reference = [&](int maxIteration, int threads, bool countSteps) {
		return measured(runReference(fixedPath, movingPath, maxIteration, threads, countSteps, options.warm));
	};
	// Compared with the reference, each timed run of this project is a process of its own too:
	// both start, read the files and are timed from the same point, and both follow the other's
	// exit (whose clean-up work the kernel does on every core for a few milliseconds after it).
	// Otherwise each run reads the files first, untimed, as such a process would.
	const auto ours = [&](std::optional<int> steps, int threads) -> std::optional<IcpRun> {
		if (compare)
			return measured(runProjectProcess(fixedPath, movingPath, steps, options.accelerated, threads, options.warm));
		// These reads just repeat the work a separate process would do; their results and messages
		// are dropped, as both files were read successfully above.
		std::string ignored;
		readPointFile(fixedPath, ignored);
		readPointFile(movingPath, ignored);
		return runProject(*fixed, *moving, steps, options.accelerated, options.truth);
	};
	const int referenceSteps = options.iterations.value_or(stepBudget);
	const int repeats = std::max(options.repeats, 1);

	std::printf("fixed %zu points, moving %zu points\nweighting: %s\n", fixed->size(), moving->size(), weighting);
	std::printf("loop: %s\n", options.accelerated ? "extrapolated along the plain steps (Anderson; a start whose pairs fit worse than the plain step's is "
													  "dropped)"
												: "plain");
	std::printf("stop: %s; median of %d runs\n",
				options.iterations ? ("exactly " + std::to_string(*options.iterations) + " steps").c_str()
								   : ("the loop's own (two plain steps below 0.01 in a row" + std::string(options.accelerated ? ", below 0.0001 while they shrink" : "") +
									  ", at most " + std::to_string(stepBudget) + " steps)")
										 .c_str(),
				repeats);
	if (compare)
		std::printf("reference: %s in a process of its own, its default wait policy and convergence criteria, at most %d steps\n",
					referenceName().c_str(), referenceSteps);
	else if (options.compare)
		std::printf("(no reference library built in: comparison skipped)\n");
	if (compare && options.warm)
		std::printf("warm: each timed run's process, on either side, first runs the same registration untimed\n");
	std::printf("start: RMS nearest %.4f mm", rmsNearest(*fixed, *moving));
	if (options.truth)
		std::printf(", error to truth %.4f mm", errorBetween(Eigen::Matrix4d::Identity(), *options.truth, *moving));
	std::printf("\n");

	// The default is read before the loop, since omp_set_num_threads changes what
	// omp_get_max_threads returns.
	std::vector<int> threads = options.threads;
	if (threads.empty())
		threads.push_back(omp_get_max_threads());
	for (int t : threads)
	{
		// Governs the runs and measurements inside this process; child processes are given the
		// count as an argument.
		omp_set_num_threads(t);
		std::printf("%d thread(s)%s:\n", t, compare ? ", each side" : "");
		// Alternating runs: load from other processes falls on both alike.
		std::vector<IcpRun> ourRuns;
		std::vector<IcpRun> theirs;
		for (int r = 0; r < repeats; ++r)
		{
			const auto own = ours(options.iterations, t);
			if (!own)
			{
				std::fprintf(stderr, "this project's run failed\n");
				return 1;
			}
			ourRuns.push_back(*own);
			if (!compare)
				continue;
			const auto run = reference(referenceSteps, t, false);
			if (!run)
			{
				std::fprintf(stderr, "the reference's run failed\n");
				return 1;
			}
			theirs.push_back(*run);
		}
		const IcpRun own = medianOf(ourRuns);
		print("this project", own, options.truth);
		// Every digit, so that runs on other thread counts can be compared for equality.
		std::printf("  this project's transform:");
		for (int row = 0; row < 3; ++row)
			for (int column = 0; column < 4; ++column)
				std::printf(" %.17g", own.transform(row, column));
		std::printf("\n");
		std::optional<IcpRun> theirOwn;
		if (compare)
		{
			theirOwn = medianOf(theirs);
			// Steps are counted in a separate run, outside the medians, so counting cannot affect
			// the timed figures. If it fails, the count of the last timed run stays.
			if (const auto counted = reference(referenceSteps, t, true))
				theirOwn->iterations = counted->iterations;
			print(referenceName().c_str(), *theirOwn, options.truth);
		}

		// The error after each reported step count: this project's from one run followed step by
		// step (its own stop kept), the reference's from runs limited to that many steps.
		std::vector<double> perStep;
		// Passing a check switches the loop's own stop off, so the lambda ends the run at the
		// timed runs' count instead: with 12 steps there, it answers false once the 12th value is
		// stored. Entry n - 1 holds the accuracy after n steps.
		runProject(*fixed, *moving, options.iterations.value_or(stepBudget), options.accelerated, options.truth, [&](int, const Eigen::Matrix4d& T) {
			perStep.push_back(accuracy(T));
			return options.iterations || perStep.size() < 2 || own.iterations > static_cast<int>(perStep.size());
		});
		std::printf("  %s after N steps:\n  %6s %14s", measure, "N", "this project");
		if (compare)
			std::printf(" %22s", referenceName().c_str());
		std::printf("\n");
		for (int n : options.reportSteps)
		{
			// Ends the table at the first count for which neither side has a figure, so
			// reportSteps is expected in ascending order; smaller counts after that one would not
			// be printed.
			if (n > static_cast<int>(perStep.size()) && (!compare || n > referenceSteps))
				break;
			std::printf("  %6d", n);
			if (n <= static_cast<int>(perStep.size()))
				std::printf(" %14.4f", perStep[static_cast<size_t>(n) - 1]);
			else
				std::printf(" %14s", "(stopped)");
			if (compare)
			{
				const auto run = reference(n, t, false);
				if (run)
					std::printf(" %22.4f", options.truth ? *run->errorToTruth : run->rmsNearest);
			}
			std::printf("\n");
		}

		// Time to a given accuracy: each side's runs end where they first reach it.
		std::optional<double> target = options.targetError;
		if (!target && theirOwn)
			target = options.truth ? *theirOwn->errorToTruth : theirOwn->rmsNearest;
		if (!target)
			continue;
		std::optional<int> referenceReach;
		if (compare)
		{
			// The fewest steps after which the reference is as close: its error falls with the step
			// limit, so the limit is bisected (its own criteria may stop it before the limit).
			const auto reaches = [&](int n) {
				const auto run = reference(n, t, false);
				// The reference's own runs scatter in the last digits (its sums run in parallel).
				return run && (options.truth ? *run->errorToTruth : run->rmsNearest) <= *target * (1.0 + 1e-6);
			};
			// Bisection keeps hi as a limit that reaches the target and lo as one that does not,
			// with 0 assumed not to. With a limit of 8 and 3 steps needed, it tries 4 (yes), 2
			// (no), 3 (yes) and ends at hi = 3. If the full limit fails, referenceReach stays
			// empty.
			int lo = 0;
			int hi = referenceSteps;
			if (reaches(hi))
			{
				while (hi - lo > 1)
				{
					const int mid = (lo + hi) / 2;
					(reaches(mid) ? hi : lo) = mid;
				}
				referenceReach = hi;
			}
		}
		// This project's step count likewise, found once; the timed runs are then limited to it and
		// run unobserved, as the reference's are (a check between steps would stall its threads).
		std::optional<int> reached;
		// With no step count but a check, the run may use the whole step budget without stopping
		// on its own, and ends at the first step within the target.
		runProject(*fixed, *moving, std::nullopt, options.accelerated, options.truth, [&](int step, const Eigen::Matrix4d& T) {
			if (accuracy(T) <= *target)
				reached = step;
			return !reached;
		});
		std::vector<double> ourTimes;
		std::vector<double> theirTimes;
		const int ourSteps = reached.value_or(0);
		for (int r = 0; r < repeats; ++r)
		{
			if (reached)
			{
				// The same steps give the same transform: a run that does not reach the target
				// again is not counted as if it did.
				if (const auto run = ours(*reached, t); run && accuracy(run->transform) <= *target)
					ourTimes.push_back(run->milliseconds);
			}
			if (referenceReach)
				if (const auto theirRun = reference(*referenceReach, t, false))
					theirTimes.push_back(theirRun->milliseconds);
		}
		std::printf("  time to %s <= %.4f mm:\n", measure, *target);
		// A time is printed only if every repeat reached the target; a median over the successful
		// ones alone would favour lucky runs.
		if (ourTimes.size() == static_cast<size_t>(repeats))
			std::printf("  %-24s %9.1f ms, %3d steps\n", "this project", median(ourTimes), ourSteps);
		else if (reached)
			std::printf("  %-24s reached after %d steps, but not again in runs limited to them\n", "this project", *reached);
		else
			std::printf("  %-24s not reached in %d steps\n", "this project", stepBudget);
		// At least one repeat is made, so a full list of times implies that referenceReach holds a
		// value.
		if (compare && theirTimes.size() == static_cast<size_t>(repeats))
			std::printf("  %-24s %9.1f ms, %3d steps\n", referenceName().c_str(), median(theirTimes), *referenceReach);
		else if (compare)
			std::printf("  %-24s not reached in %d steps\n", referenceName().c_str(), referenceSteps);
		// Below 1 this project is the faster: 50 ms against 100 ms prints 0.50.
		if (compare && ourTimes.size() == static_cast<size_t>(repeats) && theirTimes.size() == static_cast<size_t>(repeats))
			std::printf("  time ratio to the reference at that accuracy: %.2f\n", median(ourTimes) / median(theirTimes));
	}
	return 0;
}

// The child side of runProjectProcess: argv[1] is the flag, followed by both files, the step count
// and the acceleration switch. A seventh argument other than warm is refused.
int projectRunMain(int argc, char** argv)
{
	const bool warm = argc == 7 && std::string_view(argv[6]) == "warm";
	if (argc != 6 && !warm)
	{
		std::fprintf(stderr, "%s FIXED MOVING STEPS ACCELERATED [warm]\n", projectRunFlag);
		return 2;
	}
	std::string error;
	const auto fixed = readPointFile(argv[2], error);
	const auto moving = fixed ? readPointFile(argv[3], error) : std::nullopt;
	if (!fixed || !moving || fixed->empty() || moving->empty())
	{
		std::fprintf(stderr, "%s\n", !error.empty() ? error.c_str() : "a point file holds no points");
		return 1;
	}
	// atoi yields 0 for text that is not a number, and 0 or less means the loop stops by its own
	// criterion.
	const int steps = std::atoi(argv[4]);
	const bool accelerated = std::string_view(argv[5]) == "1";
	const auto register_ = [&] { return runProject(*fixed, *moving, steps > 0 ? std::optional<int>(steps) : std::nullopt, accelerated, std::nullopt); };
	// The result is thrown away; the run serves to have threads, caches and memory in use before
	// the timed one.
	if (warm)
		register_();
	// No truth is passed, since the parent works out the error itself from the printed transform.
	const IcpRun run = register_();
	printRunResult(run.milliseconds, run.transform, run.iterations);
	return 0;
}
}
