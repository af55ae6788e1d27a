// Multi-class ICP timings: one step and a whole run, global and per-object fits, 1k to 1M points
// in 1 to 50 sets. Given two point files (PLY or "x y z" lines) after the benchmark flags,
//     bench_icp [--icp_iterations=N] FIXED MOVING
// it instead registers MOVING onto FIXED with single-set rigid point-to-point ICP (moving points
// matched to their nearest fixed points) and prints ms per iteration and the final RMS distance
// of the moved points to their nearest fixed points, so the same files can go through other
// tools. Threads follow OMP_NUM_THREADS.

#include "PointFile.h"
#include "anatomy/registration/icp/AbstractMulticlassICP.h"
#include "host/core/Log.h"
#include "host/lib/math/NearestNeighborSearch.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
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
/// sampled afresh, moved a little and noisy, as two scans of one spine would be.
void makeSets(int64_t total, int sets, Sets& fixed, Sets& moving)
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
		const Eigen::Matrix4d m = smallMotion(s);
		for (auto& p : f)
			p = m.topLeftCorner<3, 3>() * (p - centre) + centre + m.topRightCorner<3, 1>() + Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
		const std::string id = "s" + std::to_string(s);
		fixed.emplace_back(AnatomyPlugin::ContentType::PointClouds, id, "k", std::move(f));
		moving.emplace_back(AnatomyPlugin::ContentType::PointClouds, id, "k", lumpySurface(each, centre, rng));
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

/// A whole run from identity to convergence (rebuilding the searches included).
template <class Fit>
void BM_Run(benchmark::State& state)
{
	const int sets = static_cast<int>(state.range(1));
	Sets fixed;
	Sets original;
	makeSets(state.range(0), sets, fixed, original);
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
	for (int64_t points : {1000, 10000, 100000, 1000000})
		b->Args({points, 1, 0});
	for (int64_t sets : {10, 50})
		b->Args({100000, sets, 0});
	b->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK_TEMPLATE(BM_Step, AffineLinearFit<Rigid>)->Apply(stepGrid);
BENCHMARK_TEMPLATE(BM_Step, AffineLinearFit<FullAffine>)->Args({100000, 10, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Step, PerObjectAffineLinearFit<Rigid>)->Apply(perObjectGrid);
BENCHMARK_TEMPLATE(BM_Run, AffineLinearFit<Rigid>)->Apply(runGrid);
BENCHMARK_TEMPLATE(BM_Run, PerObjectAffineLinearFit<Rigid>)->Args({100000, 10, 0})->Args({100000, 50, 0})->Unit(benchmark::kMillisecond)->Iterations(1);

/// RMS distance of every moving point to its nearest fixed point.
double nearestRms(const Points& fixed, const Points& moving)
{
	NearestNeighborSearch search;
	search.buildIndex(fixed);
	std::vector<int> indices;
	std::vector<double> squared;
	search.findNearestNeighbors(moving, 1, indices, &squared);
	double sum = 0.0;
	for (double d : squared)
		sum += d;
	return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, squared.size())));
}

int runFilePair(const std::string& fixedPath, const std::string& movingPath, int maxIterations)
{
	std::string error;
	const auto fixedPoints = Bench::readPointFile(fixedPath, error);
	if (!fixedPoints || fixedPoints->empty())
	{
		std::fprintf(stderr, "%s\n", fixedPoints ? (fixedPath + ": no points").c_str() : error.c_str());
		return 1;
	}
	const auto movingPoints = Bench::readPointFile(movingPath, error);
	if (!movingPoints || movingPoints->empty())
	{
		std::fprintf(stderr, "%s\n", movingPoints ? (movingPath + ": no points").c_str() : error.c_str());
		return 1;
	}
	const Sets fixed{PointsWithMetadata(AnatomyPlugin::ContentType::PointClouds, "fixed", "points", *fixedPoints)};
	const double initialRms = nearestRms(*fixedPoints, *movingPoints);

	auto once = [&](Sets& moving, double& milliseconds) {
		AffineLinearFit<Rigid> fit(1);
		AbstractMulticlassICP<AffineLinearFit<Rigid>> icp(fit, fixed, moving);
		icp.correspondenceDirection = ICP::ProjectOntoFixed;
		icp.maxIterations = maxIterations;
		const auto start = std::chrono::steady_clock::now();
		icp.run();
		milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
		return icp.iterations();
	};
	// The first run warms caches and threads; the best of three is reported.
	double best = 0.0;
	int iterations = 0;
	Sets moving;
	for (int trial = 0; trial < 3; ++trial)
	{
		moving = {PointsWithMetadata(AnatomyPlugin::ContentType::PointClouds, "moving", "points", *movingPoints)};
		double milliseconds = 0.0;
		iterations = once(moving, milliseconds);
		if (trial == 0 || milliseconds < best)
			best = milliseconds;
	}
	const double finalRms = nearestRms(*fixedPoints, moving[0].points);
	std::printf("fixed %zu points, moving %zu points, rigid point-to-point ICP onto the fixed points\n", fixedPoints->size(), movingPoints->size());
	std::printf("iterations %d, total %.3f ms (searches built once per run), %.3f ms per iteration\n", iterations, best,
				iterations > 0 ? best / iterations : 0.0);
	std::printf("RMS nearest distance: initial %.6f, final %.6f\n", initialRms, finalRms);
	return 0;
}
}

int main(int argc, char** argv)
{
	Log::g_globalLevel = Log::Warning;
	int maxIterations = 500;
	std::vector<char*> rest;
	for (int a = 0; a < argc; ++a)
	{
		const char* flag = "--icp_iterations=";
		if (std::strncmp(argv[a], flag, std::strlen(flag)) == 0)
			maxIterations = std::atoi(argv[a] + std::strlen(flag));
		else
			rest.push_back(argv[a]);
	}
	int count = static_cast<int>(rest.size());
	benchmark::Initialize(&count, rest.data());
	if (count == 3)
		return runFilePair(rest[1], rest[2], maxIterations);
	if (benchmark::ReportUnrecognizedArguments(count, rest.data()))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
