// Fusing a spine: 25 vertebrae (L1–L6, T1–T12, C1–C7) holding one mesh each under the same key
// are merged into "Kestrion.Spine", next to a plain copy of the same vertex and face arrays into
// one pair of arrays (both timed with the arrays freed again, the fusion also destroying the
// vertebrae). The fusion is a copy plus bookkeeping; the goal is at least half the copy's
// throughput. With --vertebra=file.stl|off every vertebra is that surface (moved along z),
// otherwise a closed surface of 100 000 vertices.
#include "FusionBench.h"

#include "anatomy/processing/MergeASCAlgorithm.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/lib/mesh/Mesh.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

namespace
{
using namespace Kestrion;

// spineCollection() stores under this key and fuseSpine() reads the merged mesh back under it, so
// both must use the same text.
const char* const bodyKey = "Kestrion.Spine.Vertebra.Body";

/// A closed ring surface (torus) of rings × segments vertices.
Bench::Surface torus(int rings, int segments)
{
	Bench::Surface s;
	for (int i = 0; i < rings; ++i)
		for (int j = 0; j < segments; ++j)
		{
			// Heights stay within -8 to 8, so one ring is 16 high and clears its neighbour at the
			// 40 spacing used on registration.
			const double u = 2 * M_PI * i / rings, v = 2 * M_PI * j / segments;
			s.vertices.emplace_back((20 + 8 * std::cos(v)) * std::cos(u), (20 + 8 * std::cos(v)) * std::sin(u), 8 * std::sin(v));
		}
	// The modulo closes both seams without duplicate vertices: for 400 × 250, at(399, 249) is
	// 99999 and at(400, 250) wraps to 0.
	const auto at = [&](int i, int j) { return static_cast<std::int64_t>((i % rings) * segments + (j % segments)); };
	for (int i = 0; i < rings; ++i)
		for (int j = 0; j < segments; ++j)
		{
			// Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and wind outward;
			// 400 × 250 quads give 200 000 faces.
			s.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
			s.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
		}
	return s;
}

std::vector<std::string> vertebrae()
{
	std::vector<std::string> out;
	// The counts add up to 25, which must match the number of meshes built on registration,
	// because spineCollection() indexes the meshes by position in this list.
	for (const auto& [letter, count] : std::vector<std::pair<char, int>>{{'L', 6}, {'T', 12}, {'C', 7}})
		for (int i = 1; i <= count; ++i)
			out.push_back(letter + std::to_string(i));
	return out;
}

struct Spine
{
	/// One mesh per vertebra, 40 mm apart along z.
	std::vector<std::unique_ptr<Mesh>> meshes;
	// Totals over all vertebrae, which give the rate counter, the reserve sizes and the expected
	// size of the fused mesh.
	std::size_t vertexBytes = 0;
	std::size_t faceBytes = 0;
};

// Filled by registerFusionBenchmarks() before the runs and only read by the benchmarks, which
// receive nothing but their state.
Spine& spine()
{
	static Spine s;
	return s;
}

std::unique_ptr<GenericASC> spineCollection()
{
	auto collection = std::make_unique<GenericASC>();
	const std::vector<std::string> ids = vertebrae();
	for (std::size_t i = 0; i < ids.size(); ++i)
	{
		auto vertebra = std::make_unique<GenericAnatomicalStructure>(ids[i]);
		// Cloned because the in-place merge works on the collection itself; each iteration needs
		// untouched vertebrae.
		vertebra->meshes().set(bodyKey, spine().meshes[i]->clone());
		collection->addAnatomicalStructure(std::move(vertebra));
	}
	return collection;
}

void record(benchmark::State& state)
{
	// Both benchmarks count the same bytes per iteration, so their rates compare directly.
	state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(spine().vertexBytes + spine().faceBytes) * static_cast<double>(state.iterations()),
		benchmark::Counter::kIsRate);
}

void fuseSpine(benchmark::State& state)
{
	for (auto _ : state)
	{
		// Built before the clock starts, so the cloning is not timed.
		std::unique_ptr<GenericASC> collection = spineCollection();
		MergeASCAlgorithm merge({collection.get()});
		merge.inPlace.setValue(true);
		merge.mergeSpine.setValue(true);
		const auto start = std::chrono::steady_clock::now();
		merge.compute();
		const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		state.SetIterationTime(elapsed);
		// The count is tested first, so structure 0 is read only when it is the sole one. 24 is
		// the size of three doubles: 2 500 000 vertices must match 60 000 000 bytes.
		if (merge.status() != Algorithm::Success || collection->numAnatomicalStructures() != 1 ||
			collection->anatomicalStructure(0).meshes().at(bodyKey).value()->numberOfVertices() * 24 !=
				static_cast<std::int64_t>(spine().vertexBytes))
			state.SkipWithError("the spine was not fused");
	}
	record(state);
}

void copyArrays(benchmark::State& state)
{
	for (auto _ : state)
	{
		const auto start = std::chrono::steady_clock::now();
		{
			// The inner block frees both arrays before the clock is read again, so their release
			// is timed.
			std::vector<Eigen::Vector3d> vertices;
			std::vector<Mesh::Face> faces;
			// Reserving the exact totals keeps regrowth, and its extra copying, out of the
			// baseline.
			vertices.reserve(spine().vertexBytes / sizeof(Eigen::Vector3d));
			faces.reserve(spine().faceBytes / sizeof(Mesh::Face));
			for (const auto& mesh : spine().meshes)
			{
				vertices.insert(vertices.end(), mesh->vertices().begin(), mesh->vertices().end());
				faces.insert(faces.end(), mesh->faces().begin(), mesh->faces().end());
			}
			// Keeps the compiler from dropping copies whose result is never read.
			benchmark::DoNotOptimize(vertices.data());
			benchmark::DoNotOptimize(faces.data());
			benchmark::ClobberMemory();
		}
		state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
	}
	record(state);
}
}

namespace Kestrion::Bench
{
bool registerFusionBenchmarks(const std::string& vertebraPath, BenchmarkComparisons& comparisons)
{
	Surface surface;
	if (vertebraPath.empty())
		surface = torus(400, 250);
	else
	{
		std::string error;
		std::optional<Surface> read = readSurfaceFile(vertebraPath, error);
		if (!read)
		{
			std::fprintf(stderr, "Cannot read %s: %s\n", vertebraPath.c_str(), error.c_str());
			return false;
		}
		surface = std::move(*read);
	}
	// Call once: a second call would append 25 more meshes and add to the byte totals.
	Spine& s = spine();
	for (int i = 0; i < 25; ++i)
	{
		std::vector<Eigen::Vector3d> vertices = surface.vertices;
		for (Eigen::Vector3d& v : vertices)
			v.z() += 40.0 * i;
		auto mesh = std::make_unique<Mesh>("vertebra");
		if (!mesh->setGeometry(std::move(vertices), {surface.faces.begin(), surface.faces.end()}))
			return false;
		// Sized from the source surface, since the local vertices have been moved away.
		s.vertexBytes += surface.vertices.size() * sizeof(Eigen::Vector3d);
		s.faceBytes += surface.faces.size() * sizeof(Mesh::Face);
		s.meshes.push_back(std::move(mesh));
	}
	std::printf("Spine: 25 vertebrae of %zu vertices and %zu triangles\n", surface.vertices.size(), surface.faces.size());
	for (const auto& [name, run] : {std::pair{"BM_FuseSpine", fuseSpine}, std::pair{"BM_CopySpineArrays", copyArrays}})
		benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(comparedRepetitions);
	// Must match the name the library builds from the repetition and manual-time settings above.
	const std::string suffix = "/repeats:" + std::to_string(comparedRepetitions) + "/manual_time";
	// With equal bytes, the inverse time ratio is the throughput ratio: a 10 ms copy against a 20
	// ms fusion gives 0.5.
	comparisons.ratios.push_back({"fusion / copy throughput, as copy / fusion time (goal >= 0.5)", "BM_CopySpineArrays" + suffix,
		"BM_FuseSpine" + suffix, BenchFiles::RatioReporter::realTime});
	return true;
}
}
