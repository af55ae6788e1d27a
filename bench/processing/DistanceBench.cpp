// Signed distance volume of a closed mesh on a 128³ grid: the host's distance volume at 1 and 8
// threads, next to other libraries' signed distances on the same mesh and voxel centres.
//
//   bench_processing [--mesh=surface.stl|surface.off] [--labels=atlas.nii] [--vertebra=surface.stl|surface.off]
//                    [benchmark options]
//
// The label-map benchmarks are described in LabelMeshBench.cpp, the spine fusion (--vertebra) in
// FusionBench.cpp. VTK's implicit distance, the slowest by far, runs on every 16th voxel. Every
// compared benchmark runs three times, the repetitions of all of them in
// random order, so that both sides of a comparison share the minutes of a shared machine; the
// ratios and goals printed at the end come from the medians. Like the host application, the
// program runs with a passive OpenMP wait policy unless OMP_WAIT_POLICY says otherwise.
// Without a mesh a bone-like closed surface (450 mm long, 200 000 triangles) is generated. The
// host's signs are checked against a brute-force winding number on 10 000 random voxels
// ("wrong_signs" must be 0, or the benchmark ends in an error); the other libraries' signs play no part in that check.
#include "FusionBench.h"
#include "LabelMeshBench.h"
#include "MeshRegFiles.h"
#include "ReferenceDistances.h"

#include "bench/support/BenchFiles.h"
#include "bench/support/ScopedThreads.h"
#include "host/core/WaitPolicy.h"
#include "host/lib/algorithm/DistanceVolumeAlgorithm.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/mesh/ClosestPointOnTriangle.h"
#include "host/lib/mesh/Mesh.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace
{
using namespace Kestrion;

/// A long shaft with two knobbly ends, closed at both poles and oriented outwards: rings of
/// latitude along z from −225 to 225 mm.
Bench::Surface boneLike(int rings, int segments)
{
	Bench::Surface s;
	const auto radius = [](double z, double angle) {
		const double shaft = 13.0 + 2.0 * std::sin(z / 37.0);
		const double head = 22.0 * std::exp(-std::pow((z - 185.0) / 35.0, 2));
		const double condyles = 26.0 * std::exp(-std::pow((z + 190.0) / 30.0, 2)) * (1.0 + 0.35 * std::cos(2.0 * angle));
		return (shaft + head + condyles) * (1.0 + 0.04 * std::sin(5.0 * angle + z / 20.0));
	};
	s.vertices.emplace_back(0, 0, -225);
	for (int i = 1; i < rings; ++i)
	{
		const double u = M_PI * i / rings, z = -225.0 * std::cos(u);
		// Flattened towards the poles so that the ends stay round.
		const double taper = std::pow(std::sin(u), 0.35);
		for (int j = 0; j < segments; ++j)
		{
			const double angle = 2.0 * M_PI * j / segments;
			const double r = taper * radius(z, angle);
			s.vertices.emplace_back(r * std::cos(angle), r * std::sin(angle), z);
		}
	}
	s.vertices.emplace_back(0, 0, 225);
	const auto at = [&](int ring, int j) { return static_cast<std::int64_t>(1 + (ring - 1) * segments + (j % segments)); };
	const auto north = static_cast<std::int64_t>(s.vertices.size() - 1);
	for (int j = 0; j < segments; ++j)
	{
		s.faces.push_back({0, at(1, j + 1), at(1, j)});
		for (int ring = 1; ring + 1 < rings; ++ring)
		{
			s.faces.push_back({at(ring, j), at(ring, j + 1), at(ring + 1, j + 1)});
			s.faces.push_back({at(ring, j), at(ring + 1, j + 1), at(ring + 1, j)});
		}
		s.faces.push_back({north, at(rings - 1, j), at(rings - 1, j + 1)});
	}
	return s;
}

struct Scene
{
	Bench::Surface surface;
	std::unique_ptr<Mesh> mesh;
	ImageDescriptorWorld grid;
	/// Voxel centres, x y z each, x fastest.
	std::vector<float> queries;
};

Scene& scene()
{
	static Scene s;
	return s;
}

bool prepare(Bench::Surface surface)
{
	Scene& s = scene();
	s.surface = std::move(surface);
	s.mesh = std::make_unique<Mesh>("surface");
	if (!s.mesh->setGeometry(s.surface.vertices, {s.surface.faces.begin(), s.surface.faces.end()}))
		return false;
	const Geometry::AlignedBox box = s.mesh->bounds();
	const int n = 128;
	const Eigen::Vector3d extent = box.extent() * 1.1 + Eigen::Vector3d::Constant(1.0);
	ImageDescriptor descriptor(PixelType::Float, n, n, n, 1);
	descriptor.setSpacing(extent / n, true);
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld.topRightCorner<3, 1>() = box.center();
	s.grid = ImageDescriptorWorld(descriptor, toWorld);
	const Eigen::Matrix4d pixelToWorld = s.grid.pixelToWorldMatrix();
	s.queries.reserve(3ull * n * n * n);
	for (int z = 0; z < n; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
			{
				const Eigen::Vector4d p = pixelToWorld * Eigen::Vector4d(x, y, z, 1);
				s.queries.insert(s.queries.end(), {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
			}
	std::printf("Mesh: %zu vertices, %zu triangles, box %.1f x %.1f x %.1f mm; grid 128^3 of %.2f x %.2f x %.2f mm\n",
		s.surface.vertices.size(), s.surface.faces.size(), box.extent().x(), box.extent().y(), box.extent().z(), descriptor.spacing().x(),
		descriptor.spacing().y(), descriptor.spacing().z());
	return true;
}

/// Voxels whose host sign disagrees with the brute-force winding number, among 10 000 random
/// ones (voxels on the surface, distance 0, do not count).
int wrongSigns(const TypedImage<float>& distances)
{
	const Scene& s = scene();
	std::mt19937_64 random(20240611);
	std::uniform_int_distribution<std::uint64_t> voxel(0, distances.size() - 1);
	std::vector<std::uint64_t> samples(10000);
	for (auto& v : samples)
		v = voxel(random);
	int wrong = 0;
#pragma omp parallel for schedule(dynamic, 16) reduction(+ : wrong)
	for (std::int64_t i = 0; i < static_cast<std::int64_t>(samples.size()); ++i)
	{
		const std::uint64_t v = samples[static_cast<std::size_t>(i)];
		const float d = distances[v];
		if (d == 0.0f)
			continue;
		const Eigen::Vector3d p(s.queries[3 * v], s.queries[3 * v + 1], s.queries[3 * v + 2]);
		double angle = 0.0;
		for (const auto& f : s.surface.faces)
			angle += triangleSolidAngle(p, s.surface.vertices[static_cast<std::size_t>(f[0])], s.surface.vertices[static_cast<std::size_t>(f[1])],
				s.surface.vertices[static_cast<std::size_t>(f[2])]);
		const bool inside = std::abs(angle / (4 * M_PI)) > 0.5;
		wrong += inside != std::signbit(d);
	}
	return wrong;
}

void hostDistances(benchmark::State& state, int threads)
{
	const Scene& s = scene();
	SharedImage image(s.grid.descriptor());
	image.setMatrixToWorld(s.grid.matrixToWorld());
	SharedImage unusedIndices(ImageDescriptor(PixelType::Int, 1));
	DistanceVolumeAlgorithm algorithm(nullptr);
	algorithm.truncate.setValue(false);
	{
		const BenchFiles::ScopedThreads scoped(threads);
		for (auto _ : state)
			if (algorithm.computeDistanceVolumeGPU(*s.mesh, unusedIndices, image, true, false, std::nullopt) != Algorithm::Success)
				state.SkipWithError("the distance volume failed");
	}
	const auto& values = dynamic_cast<const TypedImage<float>&>(*static_cast<const SharedImage&>(image).mem());
	// The brute-force check costs more than the runs: once per thread count, not per repetition.
	static std::map<int, int> wrong;
	if (!wrong.count(threads))
		wrong[threads] = wrongSigns(values);
	state.counters["wrong_signs"] = wrong[threads];
	if (wrong[threads] != 0)
		state.SkipWithError((std::to_string(wrong[threads]) + " of the checked voxels have the wrong sign").c_str());
	state.counters["voxels/s"] = benchmark::Counter(static_cast<double>(values.size()) * static_cast<double>(state.iterations()),
		benchmark::Counter::kIsRate);
}

#ifdef KESTRION_BENCH_OPEN3D
void open3dDistances(benchmark::State& state, int threads)
{
	const Scene& s = scene();
	for (auto _ : state)
		benchmark::DoNotOptimize(Bench::open3dSignedDistances(s.surface, s.queries, threads));
}
#endif

#ifdef KESTRION_BENCH_VTK
/// Every 16th voxel only: the whole grid takes VTK minutes. Its rate is per voxel, as the host's.
void vtkDistances(benchmark::State& state)
{
	const Scene& s = scene();
	std::vector<float> queries;
	for (std::size_t i = 0; i + 2 < s.queries.size(); i += 3 * 16)
		queries.insert(queries.end(), {s.queries[i], s.queries[i + 1], s.queries[i + 2]});
	for (auto _ : state)
		benchmark::DoNotOptimize(Bench::vtkSignedDistances(s.surface, queries));
	state.counters["voxels/s"] = benchmark::Counter(static_cast<double>(queries.size() / 3), benchmark::Counter::kIsIterationInvariantRate);
}
#endif
}

int main(int argc, char** argv)
{
	// Like the host application.
	Threading::preferPassiveWaiting(argv);
	if (const std::string repeated = BenchFiles::repeatedOption(argc, argv, {"--mesh=", "--labels=", "--vertebra="}); !repeated.empty())
	{
		std::fprintf(stderr, "%s\n", repeated.c_str());
		return 2;
	}
	// Without a file each runs on generated data: an empty name must not quietly ask for that.
	for (int i = 1; i < argc; ++i)
		for (const std::string option : {"--mesh", "--labels", "--vertebra"})
			if (argv[i] == option + "=")
			{
				std::fprintf(stderr, "%s names no file\n", option.c_str());
				return 2;
			}
	std::string meshPath, labelsPath, vertebraPath;
	std::vector<char*> rest;
	for (int i = 0; i < argc; ++i)
		if (std::string(argv[i]).rfind("--mesh=", 0) == 0)
			meshPath = std::string(argv[i]).substr(7);
		else if (std::string(argv[i]).rfind("--labels=", 0) == 0)
			labelsPath = std::string(argv[i]).substr(9);
		else if (std::string(argv[i]).rfind("--vertebra=", 0) == 0)
			vertebraPath = std::string(argv[i]).substr(11);
		else
			rest.push_back(argv[i]);
	BenchFiles::interleaveByDefault(rest);
	int count = static_cast<int>(rest.size());
	benchmark::Initialize(&count, rest.data());
	if (benchmark::ReportUnrecognizedArguments(count, rest.data()))
		return 1;
	std::optional<Bench::Surface> surface;
	if (meshPath.empty())
		surface = boneLike(251, 400);
	else
	{
		std::string error;
		surface = Bench::readSurfaceFile(meshPath, error);
		if (!surface)
		{
			std::fprintf(stderr, "Cannot read %s: %s\n", meshPath.c_str(), error.c_str());
			return 2;
		}
	}
	if (!prepare(std::move(*surface)))
	{
		std::fprintf(stderr, "The mesh is not usable\n");
		return 2;
	}
	Bench::BenchmarkComparisons comparisons;
	// Only the runs at 8 threads are compared: one run at 1 thread each keeps the program to minutes.
	const auto distances = [](benchmark::internal::Benchmark* b, int threads) {
		if (threads == 8)
			Bench::compared(b);
		else
			b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
	};
	for (const int threads : {1, 8})
		distances(benchmark::RegisterBenchmark(("BM_HostSignedDistance/threads:" + std::to_string(threads)).c_str(), hostDistances, threads),
			threads);
#ifdef KESTRION_BENCH_OPEN3D
	for (const int threads : {1, 8})
		distances(
			benchmark::RegisterBenchmark(("BM_Open3DSignedDistance/threads:" + std::to_string(threads)).c_str(), open3dDistances, threads),
			threads);
	comparisons.ratios.push_back({"host / Open3D signed distance time at 8 threads (goal <= 1.0)",
		Bench::comparedName("BM_HostSignedDistance/threads:8"), Bench::comparedName("BM_Open3DSignedDistance/threads:8"),
		BenchFiles::RatioReporter::realTime});
#endif
#ifdef KESTRION_BENCH_VTK
	benchmark::RegisterBenchmark("BM_VtkImplicitDistance/every16th/threads:1", vtkDistances)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
#endif
	// Each fails only on a file it was given.
	if (!Bench::registerLabelBenchmarks(labelsPath, comparisons) || !Bench::registerFusionBenchmarks(vertebraPath, comparisons))
		return 2;
	BenchFiles::RatioReporter reporter(comparisons.ratios, {}, comparisons.goals);
	const int status = BenchFiles::runInitialized(&reporter);
	return Bench::reportLabelBenchmarks() ? status : 1;
}
