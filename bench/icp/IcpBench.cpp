// Multi-class ICP timings: one step and a whole run, global and per-object fits, 1k to 1M points
// in 1 to 50 sets. Given two point files (PLY or "x y z" lines) after the benchmark flags,
//     bench_icp [--icp_iterations=N] [--icp_repeats=R] [--icp_threads=1,8] [--icp_truth=FILE|NUMBERS]
//               [--icp_report_steps=10,20] [--icp_target_error=MM] [--icp_plain] [--icp_compare] [--icp_warm]
//               FIXED MOVING
// it instead registers MOVING onto FIXED with single-set rigid ICP (the weighting is printed as it
// is), R times per thread count, and prints the median time, steps, the final RMS distance of the
// moved points to their nearest fixed points and, given the true transform (a file of 16 or 12
// numbers, row by row, or the numbers themselves separated by commas), the error against it; then
// the error after each reported step count and the time to reach the target error (by default the
// reference's final one). N fixes the number of steps; without it the loop stops by itself.
// --icp_compare also runs the reference library where it is built in, as its own program would
// run it. --icp_plain turns the loop's extrapolation off. With --icp_warm each timed run's process
// (either side's) first runs the same registration untimed: the figures of a process that has
// registered before, its threads started and its memory in use, as a host application's is.
//     bench_icp --icp_make_pair=FOLDER --icp_from=VOLUME.nii|VOLUME.raw|SURFACE.stl|SURFACE.off
//               [--icp_dims=X,Y,Z] [--icp_spacing=X,Y,Z] [--icp_level=L] [--icp_scale=S] [--icp_points=N]
//               [--icp_start=DEG,MM] [--icp_noise=MM]
// writes two independent samples of a real surface (an isosurface of a volume, or a mesh, its
// coordinates times S), or with --icp_noise one sample and a copy of it with Gaussian noise of MM
// on every coordinate, with the second moved away, and the true transform;
//     bench_icp --icp_start_table=DRAWS [--icp_start_degrees=10,20,30,45] [--icp_noise=MM] FIXED
//     bench_icp --icp_start_table=DRAWS [--icp_start_degrees=...] --icp_truth=FILE FIXED SECOND
// registers, DRAWS times from each of the angles (10°, 20°, 30° and 45°; about a random axis, with half as many
// mm of shift), the fixed points with noise of MM (0.2 by default) or a second sample that FILE
// places onto them, with the plain loop and with this project's default one, and prints per angle
// how often the default loop ends at the plain loop's answer (where its steps settle);
//     bench_icp --icp_write_sample=FOLDER [--icp_points=100000]
// writes a generated skull-sized pair. Threads follow OMP_NUM_THREADS; the program runs with a
// passive OpenMP wait policy unless OMP_WAIT_POLICY says otherwise.

#include "IcpFiles.h"
#include "StartTable.h"
#include "anatomy/registration/icp/AbstractMulticlassICP.h"
#include "bench/support/BenchFiles.h"
#include "host/core/Log.h"
#include "host/core/WaitPolicy.h"
#include "host/lib/math/NearestNeighborSearch.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>
#include <random>
#include <string>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::ASCRegistrationMethods;
using namespace Kestrion::ASCRegistrationMethods::ICPUtils;

namespace
{
using Points = std::vector<Eigen::Vector3d>;
using Sets = std::vector<PointsWithMetadata>;

Eigen::Matrix4d smallMotion(int set)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd((2.0 + 0.05 * set) * M_PI / 180.0, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(1.0, -0.5, 0.7);
	return m;
}

/// `count` random points on a lumpy ellipsoid of about vertebra size, placed at `centre`.
Points lumpySurface(size_t count, const Eigen::Vector3d& centre, std::mt19937& rng)
{
	std::normal_distribution<double> normal(0.0, 1.0);
	Points points(count);
	for (auto& p : points)
	{
		const Eigen::Vector3d u = Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized();
		const double lump = 1.0 + 0.2 * std::sin(4.0 * u.x()) * std::cos(3.0 * u.y()) + 0.3 * std::pow(std::max(0.0, u.x()), 3);
		p = centre + lump * Eigen::Vector3d(20.0 * u.x(), 15.0 * u.y(), 10.0 * u.z());
	}
	return points;
}

/// `sets` pairs of sets holding `total` points per side in all; each fixed set is its moving set
/// moved a little and noisy, as two scans of one spine would be: sampled afresh, or with
/// `samePoints` the moving set's own points (a surface registered back onto itself, so that exact
/// correspondences exist).
void makeSets(int64_t total, int sets, Sets& fixed, Sets& moving, bool samePoints = false)
{
	std::mt19937 rng(1234);
	std::normal_distribution<double> noise(0.0, 0.2);
	fixed.clear();
	moving.clear();
	const size_t each = static_cast<size_t>(std::max<int64_t>(1, total / sets));
	for (int s = 0; s < sets; ++s)
	{
		const Eigen::Vector3d centre(0.0, 0.0, 35.0 * s);
		Points f = lumpySurface(each, centre, rng);
		Points m = samePoints ? f : lumpySurface(each, centre, rng);
		const Eigen::Matrix4d motion = smallMotion(s);
		for (auto& p : f)
			p = motion.topLeftCorner<3, 3>() * (p - centre) + centre + motion.topRightCorner<3, 1>() + Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
		const std::string id = "s" + std::to_string(s);
		fixed.emplace_back(AnatomyPlugin::ContentType::PointClouds, id, "k", std::move(f));
		moving.emplace_back(AnatomyPlugin::ContentType::PointClouds, id, "k", std::move(m));
	}
}

template <class Fit>
std::unique_ptr<Fit> makeFit(int sets, double outsideInfluence)
{
	auto fit = std::make_unique<Fit>(sets);
	if constexpr (std::is_same_v<typename Fit::Transform, std::vector<Eigen::Matrix4d>>)
		fit->outsideInfluence = outsideInfluence;
	return fit;
}

template <class Fit>
typename Fit::Transform identityFor(int sets)
{
	if constexpr (std::is_same_v<typename Fit::Transform, Eigen::Matrix4d>)
		return Eigen::Matrix4d::Identity();
	else
		return std::vector<Eigen::Matrix4d>(static_cast<size_t>(sets), Eigen::Matrix4d::Identity());
}

/// One correspondence-and-fit step; args: total points, sets, outside influence × 100.
template <class Fit>
void BM_Step(benchmark::State& state)
{
	const int sets = static_cast<int>(state.range(1));
	Sets fixed;
	Sets moving;
	makeSets(state.range(0), sets, fixed, moving);
	auto fit = makeFit<Fit>(sets, static_cast<double>(state.range(2)) / 100.0);
	AbstractMulticlassICP<Fit> icp(*fit, fixed, moving);
	icp.correspondenceDirection = ICP::Symmetric;
	auto T = identityFor<Fit>(sets);
	T = icp.step(T); // builds the searches; later steps reuse them
	for (auto _ : state)
		benchmark::DoNotOptimize(icp.step(T));
	state.counters["pairs"] = icp.lastPairs().size();
	state.counters["time_per_pair"] =
		benchmark::Counter(static_cast<double>(icp.lastPairs().size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// A whole run from identity to convergence (rebuilding the searches included); args: total
/// points, sets, outside influence × 100, and 1 for the same points on both sides (0: each side
/// sampled on its own).
template <class Fit>
void BM_Run(benchmark::State& state)
{
	const int sets = static_cast<int>(state.range(1));
	Sets fixed;
	Sets original;
	makeSets(state.range(0), sets, fixed, original, state.range(3) != 0);
	int iterations = 0;
	double milliseconds = 0.0;
	for (auto _ : state)
	{
		state.PauseTiming();
		Sets moving = original;
		auto fit = makeFit<Fit>(sets, static_cast<double>(state.range(2)) / 100.0);
		AbstractMulticlassICP<Fit> icp(*fit, fixed, moving);
		icp.correspondenceDirection = ICP::Symmetric;
		icp.maxIterations = 500.0;
		state.ResumeTiming();
		const auto start = std::chrono::steady_clock::now();
		icp.run();
		milliseconds += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
		iterations += icp.iterations();
	}
	state.counters["iterations"] = static_cast<double>(iterations) / static_cast<double>(state.iterations());
	state.counters["ms_per_iteration"] = iterations > 0 ? milliseconds / iterations : 0.0;
}

void stepGrid(benchmark::internal::Benchmark* b)
{
	for (int64_t points : {1000, 10000, 100000, 1000000})
		for (int64_t sets : {1, 10, 50})
			b->Args({points, sets, 0});
	b->Unit(benchmark::kMillisecond);
}

void perObjectGrid(benchmark::internal::Benchmark* b)
{
	for (int64_t points : {10000, 100000})
		for (int64_t sets : {1, 10, 50})
			for (int64_t influence : {0, 50})
				b->Args({points, sets, influence});
	b->Unit(benchmark::kMillisecond);
}

void runGrid(benchmark::internal::Benchmark* b)
{
	for (int64_t samePoints : {0, 1})
		for (int64_t points : {1000, 10000, 100000, 1000000})
			b->Args({points, 1, 0, samePoints});
	for (int64_t sets : {10, 50})
		b->Args({100000, sets, 0, 0});
	b->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK_TEMPLATE(BM_Step, AffineLinearFit<Rigid>)->Apply(stepGrid);
BENCHMARK_TEMPLATE(BM_Step, AffineLinearFit<FullAffine>)->Args({100000, 10, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Step, PerObjectAffineLinearFit<Rigid>)->Apply(perObjectGrid);
BENCHMARK_TEMPLATE(BM_Run, AffineLinearFit<Rigid>)->Apply(runGrid);
BENCHMARK_TEMPLATE(BM_Run, PerObjectAffineLinearFit<Rigid>)
	->Args({100000, 10, 0, 0})
	->Args({100000, 50, 0, 0})
	->Unit(benchmark::kMillisecond)
	->Iterations(1);

}

namespace
{
/// Numbers separated by commas or spaces, each finite; empty with `error` set otherwise.
std::optional<std::vector<double>> numbers(const std::string& text, const char* flag, std::string& error)
{
	std::vector<double> out;
	std::string item;
	for (size_t i = 0; i <= text.size(); ++i)
	{
		if (i == text.size() || text[i] == ',' || text[i] == ' ')
		{
			if (item.empty())
				continue;
			double v = 0.0;
			const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
			if (ec != std::errc() || end != item.data() + item.size() || !std::isfinite(v))
			{
				error = std::string(flag) + ": \"" + item + "\" is not a finite number";
				return std::nullopt;
			}
			out.push_back(v);
			item.clear();
		}
		else
			item += text[i];
	}
	return out;
}
}

int main(int argc, char** argv)
{
	// The reference runs in a process of its own, started as a plain program of its library
	// would be (its OpenMP runtime's own wait policy): before this program's restart below.
	if (argc > 1 && std::string_view(argv[1]) == Bench::referenceRunFlag)
		return Bench::referenceRunMain(argc, argv);
	Threading::preferPassiveWaiting(argv);
	Log::g_globalLevel = Log::Warning;
	if (argc > 1 && std::string_view(argv[1]) == Bench::projectRunFlag)
		return Bench::projectRunMain(argc, argv);
	Bench::IcpFileOptions options;
	std::optional<std::string> sampleFolder;
	Bench::PairOptions pair;
	bool makePair = false;
	std::optional<int> startDraws;
	std::vector<double> startDegrees;
	std::vector<char*> rest;
	std::string error;
	// 2 for an input file that cannot be used, as in every benchmark program.
	const auto fail = [&](int status = 1) {
		std::fprintf(stderr, "%s\n", error.c_str());
		return status;
	};
	// Options read once: a second value would go unread beside the figures of the first.
	error = BenchFiles::repeatedOption(argc, argv,
		{"--icp_iterations=", "--icp_repeats=", "--icp_truth=", "--icp_target_error=", "--icp_report_steps=", "--icp_start_table=",
			"--icp_start_degrees=", "--icp_write_sample=", "--icp_make_pair=", "--icp_from=", "--icp_dims=", "--icp_spacing=",
			"--icp_level=", "--icp_scale=", "--icp_start=", "--icp_noise=", "--icp_points="});
	if (!error.empty())
		return fail();
	for (int a = 0; a < argc; ++a)
	{
		const std::string_view arg = argv[a];
		const auto value = [&](std::string_view flag) -> std::optional<std::string> {
			if (arg.substr(0, flag.size()) != flag)
				return std::nullopt;
			return std::string(arg.substr(flag.size()));
		};
		// A list of `want` numbers (any count when `want` is 0).
		const auto list = [&](const std::string& text, size_t want) -> std::optional<std::vector<double>> {
			auto values = numbers(text, argv[a], error);
			if (values && want > 0 && values->size() != want)
			{
				error = std::string(argv[a]) + ": " + std::to_string(want) + " numbers expected";
				values.reset();
			}
			return values;
		};
		// A list of `want` whole numbers of 1 or more (any count when `want` is 0).
		const auto counts = [&](const std::string& text, size_t want) -> std::optional<std::vector<int>> {
			const auto values = list(text, want);
			if (!values)
				return std::nullopt;
			std::vector<int> out;
			for (double v : *values)
			{
				if (!(v >= 1.0 && v <= std::numeric_limits<int>::max() && v == std::floor(v)))
				{
					error = std::string(argv[a]) + ": whole numbers of 1 or more expected";
					return std::nullopt;
				}
				out.push_back(static_cast<int>(v));
			}
			return out;
		};
		if (const auto v = value("--icp_iterations="))
		{
			const auto n = counts(*v, 1);
			if (!n)
				return fail();
			options.iterations = n->front();
		}
		else if (const auto v = value("--icp_repeats="))
		{
			const auto n = counts(*v, 1);
			if (!n)
				return fail();
			options.repeats = n->front();
		}
		else if (const auto v = value("--icp_threads="))
		{
			const auto n = counts(*v, 0);
			if (!n)
				return fail();
			for (const int count : *n)
			{
				// A count given twice would run its case twice over.
				if (std::find(options.threads.begin(), options.threads.end(), count) != options.threads.end())
				{
					error = "--icp_threads gives " + std::to_string(count) + " twice: give each count once";
					return fail();
				}
				options.threads.push_back(count);
			}
		}
		else if (const auto v = value("--icp_truth="))
		{
			// A file, or the 12 or 16 numbers themselves.
			const auto inline_ = numbers(*v, "--icp_truth", error);
			if (inline_ && (inline_->size() == 12 || inline_->size() == 16))
			{
				options.truth = Bench::matrixFromNumbers(*inline_, error);
				if (!options.truth)
				{
					error = "--icp_truth: " + error;
					return fail();
				}
			}
			else
			{
				options.truth = Bench::readMatrixFile(*v, error);
				if (!options.truth)
					return fail(2);
			}
		}
		else if (const auto v = value("--icp_target_error="))
		{
			const auto n = list(*v, 1);
			if (!n || !(n->front() > 0.0))
			{
				error = "--icp_target_error: a positive distance in mm expected";
				return fail();
			}
			options.targetError = n->front();
		}
		else if (const auto v = value("--icp_report_steps="))
		{
			const auto n = counts(*v, 0);
			if (!n)
				return fail();
			options.reportSteps = *n;
		}
		else if (arg == "--icp_plain")
			options.accelerated = false;
		else if (arg == "--icp_compare")
			options.compare = true;
		else if (arg == "--icp_warm")
			options.warm = true;
		else if (const auto v = value("--icp_start_table="))
		{
			const auto n = list(*v, 1);
			if (!n || !(n->front() >= 1.0 && n->front() <= 1e6 && n->front() == std::floor(n->front())))
			{
				error = "--icp_start_table: a whole number of draws from 1 to 1000000 expected";
				return fail();
			}
			startDraws = static_cast<int>(n->front());
		}
		else if (const auto v = value("--icp_start_degrees="))
		{
			const auto n = list(*v, 0);
			if (n && n->empty())
				error = "--icp_start_degrees: one angle or more expected";
			if (!n || n->empty())
				return fail();
			startDegrees = *n;
		}
		else if (const auto v = value("--icp_write_sample="))
			sampleFolder = *v;
		else if (const auto v = value("--icp_make_pair="))
		{
			makePair = true;
			pair.folder = *v;
		}
		else if (const auto v = value("--icp_from="))
			pair.source = *v;
		else if (const auto v = value("--icp_dims="))
		{
			const auto n = counts(*v, 3);
			if (!n)
				return fail();
			pair.dims = Eigen::Vector3i((*n)[0], (*n)[1], (*n)[2]);
		}
		else if (const auto v = value("--icp_spacing="))
		{
			const auto n = list(*v, 3);
			if (!n)
				return fail();
			pair.spacing = Eigen::Vector3d((*n)[0], (*n)[1], (*n)[2]);
		}
		else if (const auto v = value("--icp_level="))
		{
			const auto n = list(*v, 1);
			if (!n)
				return fail();
			pair.level = n->front();
		}
		else if (const auto v = value("--icp_scale="))
		{
			const auto n = list(*v, 1);
			if (!n)
				return fail();
			pair.scale = n->front();
		}
		else if (const auto v = value("--icp_start="))
		{
			const auto n = list(*v, 2);
			if (!n)
				return fail();
			pair.degrees = (*n)[0];
			pair.millimetres = (*n)[1];
		}
		else if (const auto v = value("--icp_noise="))
		{
			const auto n = list(*v, 1);
			if (!n)
				return fail();
			pair.noise = n->front();
		}
		else if (const auto v = value("--icp_points="))
		{
			const auto n = counts(*v, 1);
			if (!n)
				return fail();
			pair.points = n->front();
		}
		else
			rest.push_back(argv[a]);
	}
	if (sampleFolder)
		return Bench::writeSamplePair(*sampleFolder, pair.points, error) ? 0 : fail();
	if (makePair)
	{
		bool unusableSource = false;
		return Bench::writeRealPair(pair, error, unusableSource) ? 0 : fail(unusableSource ? 2 : 1);
	}
	if (startDraws)
	{
		if (rest.size() != 2 && rest.size() != 3)
		{
			std::fprintf(stderr, "--icp_start_table: FIXED [SECOND] expected\n");
			return 1;
		}
		Bench::StartTableOptions table;
		table.draws = *startDraws;
		table.noise = pair.noise.value_or(table.noise);
		table.secondToFixed = options.truth;
		if (!startDegrees.empty())
			table.degrees = startDegrees;
		return Bench::runStartTable(rest[1], rest.size() == 3 ? std::optional<std::string>(rest[2]) : std::nullopt, table);
	}
	int count = static_cast<int>(rest.size());
	benchmark::Initialize(&count, rest.data());
	if (count == 3)
		return Bench::runFilePair(rest[1], rest[2], options);
	if (benchmark::ReportUnrecognizedArguments(count, rest.data()))
		return 1;
	return Kestrion::BenchFiles::runInitialized();
}
