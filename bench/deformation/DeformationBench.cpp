// Collection deformation throughput, similarity fitting and structure pairing.
//
//   bench_deformation [--points=FILE]... [benchmark options]
//
// Each FILE holds points as whitespace-separated x y z triples (other text is an error). Every
// file adds a fit benchmark (the points onto a moved copy of themselves; a fit that does not take
// them there ends it in an error and the program with status 1) and an application
// benchmark (the points as a point cloud of one structure), so that the same data can be run
// through other tools.

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/pointsets/FitScaledIso3.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "bench/support/BenchFiles.h"
#include "host/core/Log.h"
#include "host/core/SignalReceiver.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
using Points = std::vector<Eigen::Vector3d>;

const ScaledIso3 motion(Eigen::Vector3d(1, 2, 3), Eigen::AngleAxisd(1e-3, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix(),
						Eigen::Vector3d(1e-3, 0, 0), 1.0);

Points randomPoints(std::size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<double> u(-100.0, 100.0);
	Points points(n);
	for (auto& p : points)
		p = Eigen::Vector3d(u(rng), u(rng), u(rng));
	return points;
}

/// A collection of `count` structures, each with a mesh of `vertices` vertices, a point cloud of
/// as many points and two keypoints; and a deformation moving every mesh by a part with
/// displacements.
struct Scene
{
	std::unique_ptr<GenericASC> collection = std::make_unique<GenericASC>();
	ASCDeformation deformation{motion};
	long long points = 0;
};

Scene makeScene(int count, int vertices, const Points* cloudPoints = nullptr)
{
	Scene scene;
	const Points base = cloudPoints ? *cloudPoints : randomPoints(static_cast<std::size_t>(vertices), 5);
	for (int i = 0; i < count; ++i)
	{
		auto structure = std::make_unique<GenericAnatomicalStructure>("s" + std::to_string(i));
		AnatomicalStructureDeformation entry(motion);
		if (!cloudPoints)
		{
			auto mesh = std::make_unique<Mesh>();
			for (const auto& v : base)
				mesh->addVertex(v);
			for (int f = 0; f + 2 < vertices; f += 3)
				mesh->addFace(f, f + 1, f + 2);
			structure->meshes().set("mesh", std::move(mesh));
			entry.meshDeformations()["mesh"] = AnatomicalStructurePointwiseDeformation(motion, Points(base.size(), Eigen::Vector3d(1e-4, 0, 0)));
			scene.points += static_cast<long long>(base.size());
		}
		structure->pointclouds().set("cloud", std::make_unique<PointCloud>(base, nullptr, nullptr, "cloud"));
		structure->keypoints()["a"].set(Eigen::Vector3d(i, 0, 0));
		structure->keypoints()["b"].set(Eigen::Vector3d(0, i, 0));
		scene.points += static_cast<long long>(base.size()) + 2;
		scene.deformation.deformations()[structure->identifier()] = std::move(entry);
		scene.collection->addAnatomicalStructure(std::move(structure));
	}
	return scene;
}

/// Receivers of the kind a display keeps: store entries, mesh and cloud updates, placement, and
/// the collection's structures-changed signal.
struct Listeners
{
	SignalReceiver receiver;
	long long calls = 0;

	void follow(GenericASC& collection)
	{
		collection.signalAnatomicalStructuresChanged.connect(&receiver, [this] { ++calls; });
		for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		{
			AnatomicalStructure& s = collection.anatomicalStructure(i);
			s.keypoints().signalEntryChanged.connect(&receiver, [this](const std::string&, const Eigen::Vector3d&, auto&) { ++calls; });
			s.signalMatrixChanged.connect(&receiver, [this] { ++calls; });
			for (auto& [key, entry] : s.meshes().entries)
			{
				entry.value()->signalChanged.connect(&receiver, [this] { ++calls; });
				entry.value()->signalTransformationChanged.connect(&receiver, [this](const Data*) { ++calls; });
			}
			for (auto& [key, entry] : s.pointclouds().entries)
			{
				entry.value()->signalChanged.connect(&receiver, [this] { ++calls; });
				entry.value()->signalTransformationChanged.connect(&receiver, [this](const Data*) { ++calls; });
			}
		}
	}
};

void runApply(benchmark::State& state, Scene& scene, bool withListeners)
{
	Listeners listeners;
	if (withListeners)
		listeners.follow(*scene.collection);
	for (auto _ : state)
	{
		const bool moved = applyDeformation(*scene.collection, scene.deformation, *scene.collection, false, false);
		benchmark::DoNotOptimize(moved);
	}
	state.SetItemsProcessed(state.iterations() * scene.points);
	state.counters["listener calls"] = static_cast<double>(listeners.calls);
}

void BM_ApplyCollectionDeformation(benchmark::State& state)
{
	Scene scene = makeScene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
	runApply(state, scene, state.range(2) != 0);
}
BENCHMARK(BM_ApplyCollectionDeformation)
	->ArgNames({"structures", "vertices", "listeners"})
	->Args({20, 1000, 0})
	->Args({20, 1000, 1})
	->Args({200, 100, 0})
	->Args({200, 100, 1})
	->Args({5, 20000, 0})
	->Args({5, 20000, 1})
	->Unit(benchmark::kMillisecond);

/// Fits the points onto a moved copy; `copies` measures the by-value form, whose copies of the
/// two matrices are part of the call, the view form otherwise.
void fitPoints(benchmark::State& state, const Points& points, bool copies = true)
{
	Eigen::Matrix3Xd source(3, static_cast<Eigen::Index>(points.size()));
	for (std::size_t i = 0; i < points.size(); ++i)
		source.col(static_cast<Eigen::Index>(i)) = points[i];
	const ScaledIso3 truth(Eigen::Vector3d::Zero(), Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()).toRotationMatrix(),
						   Eigen::Vector3d(5, 0, 1), 1.3);
	const Eigen::Matrix3Xd target = (truth.toMatrix() * source.colwise().homogeneous()).topRows<3>();
	const auto fitted = [&] {
		return copies ? AnatomyPluginUtils::fitScaledIso3(source, target, true, true)
					  : AnatomyPluginUtils::fitScaledIso3View(source, target, true, true);
	};
	// Before timing: the fit must take the points onto their copy (a failed fit is NaN).
	const ScaledIso3 check = fitted();
	double largest = 0.0;
	for (Eigen::Index i = 0; i < source.cols(); ++i)
		if (const double d = (check * Eigen::Vector3d(source.col(i)) - target.col(i)).norm(); !(d <= largest))
			largest = d;
	if (!(largest <= 1e-9 * std::max(target.cwiseAbs().maxCoeff(), 1.0)))
	{
		state.SkipWithError(("the fit does not take the points onto their moved copy: a point ends " + std::to_string(largest) + " mm from it").c_str());
		return;
	}
	for (auto _ : state)
	{
		const ScaledIso3 fit = fitted();
		benchmark::DoNotOptimize(fit.scale());
	}
	state.SetItemsProcessed(state.iterations() * static_cast<long long>(points.size()));
}

void BM_FitScaledIso3(benchmark::State& state)
{
	fitPoints(state, randomPoints(static_cast<std::size_t>(state.range(0)), 7));
}
BENCHMARK(BM_FitScaledIso3)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);

void BM_FitScaledIso3View(benchmark::State& state)
{
	fitPoints(state, randomPoints(static_cast<std::size_t>(state.range(0)), 7), false);
}
BENCHMARK(BM_FitScaledIso3View)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);

/// Two collections of n structures: the second in reverse order, every tenth identifier twice on
/// both sides, one identifier in twenty missing from the second.
void BM_GetCorrespondingStructures(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	GenericASC first;
	GenericASC second;
	for (int i = 0; i < n; ++i)
	{
		const std::string id = "Kestrion.Structure" + std::to_string(i % 10 == 9 ? i - 1 : i);
		first.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>(id));
	}
	for (int i = n - 1; i >= 0; --i)
	{
		if (i % 20 == 3)
			continue;
		const std::string id = "Kestrion.Structure" + std::to_string(i % 10 == 9 ? i - 1 : i);
		second.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>(id));
	}
	for (auto _ : state)
	{
		const auto pairs = ASCDeformation::getCorrespondingStructures(first, second, true);
		benchmark::DoNotOptimize(pairs.data());
	}
	state.SetComplexityN(n);
}
BENCHMARK(BM_GetCorrespondingStructures)->RangeMultiplier(5)->Range(10, 5000)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMicrosecond);
}

int main(int argc, char** argv)
{
	Log::g_globalLevel = Log::Error;
	BenchFiles::Arguments arguments = BenchFiles::takeOption(argc, argv, "--points=");
	if (const std::string repeated = BenchFiles::repeatedValue(arguments.values, "--points"); !repeated.empty())
	{
		std::fprintf(stderr, "%s\n", repeated.c_str());
		return 2;
	}
	for (const std::string& path : arguments.values)
	{
		auto points = std::make_shared<Points>(BenchFiles::readPoints(path));
		if (points->empty())
			return 2;
		benchmark::RegisterBenchmark(("BM_FitScaledIso3/" + path).c_str(), [points](benchmark::State& state) { fitPoints(state, *points); })
			->Unit(benchmark::kMicrosecond);
		for (int withListeners : {0, 1})
			benchmark::RegisterBenchmark(("BM_ApplyCollectionDeformation/" + path + (withListeners ? "/listeners" : "")).c_str(),
										 [points, withListeners](benchmark::State& state) {
											 Scene scene = makeScene(1, 0, points.get());
											 runApply(state, scene, withListeners != 0);
										 })
				->Unit(benchmark::kMillisecond);
	}
	return BenchFiles::runBenchmarks(std::move(arguments.rest));
}
