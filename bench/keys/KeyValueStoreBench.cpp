/*
 * Times filling, modifying, cloning and assigning key-value stores of points and meshes, and
 * building a key tree from dotted keys. Keys and source data are made before the timed loop, so
 * the loop holds store or tree work, and each run passes its size to SetComplexityN for a linear
 * fit. Where a store is given its owner's matrix it takes a pointer, so the matrix is declared
 * first and outlives it.
 */
#include "anatomy/keys/KeyTree.h"
#include "anatomy/keys/KeyValueStore.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
// Multiplying by 7919 modulo n scatters the insertion order; as 7919 is prime, the n keys stay
// distinct unless n is a multiple of it. With n = 10 the numbers run 0, 9, 8, 7 and so on down to
// 1.
std::vector<std::string> makeKeys(std::int64_t n)
{
	std::vector<std::string> keys;
	keys.reserve(static_cast<size_t>(n));
	for (std::int64_t i = 0; i < n; ++i)
		keys.push_back(fmt::format("Kestrion.Spine.Vertebra.Body.Point{:06}", (i * 7919) % n));
	return keys;
}

Eigen::Matrix4d owner()
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(1, 2, 3);
	return m;
}

/// Counts the store's signals, so that every emission reaches a receiver.
struct Listener : SignalReceiver
{
	// The lambdas capture this, so the listener must stay at its address while connected.
	explicit Listener(KeyValueStore<Eigen::Vector3d>& store)
	{
		store.signalEntryAdded.connect(this, [this](const std::string&, KeyValueStore<Eigen::Vector3d>::Entry&) { ++count; });
		store.signalEntryChanged.connect(this, [this](const std::string&, const Eigen::Vector3d&, KeyValueStore<Eigen::Vector3d>::Entry&) {
			++count;
		});
	}
	std::int64_t count = 0;
};

void fillKeypoints(benchmark::State& state)
{
	const auto keys = makeKeys(state.range(0));
	const Eigen::Matrix4d matrix = owner();
	for (auto _ : state)
	{
		KeyValueStore<Eigen::Vector3d> store(&matrix);
		Listener listener(store);
		double x = 0;
		for (const auto& key : keys)
			store[key].set(Eigen::Vector3d(++x, 0, 0));
		benchmark::DoNotOptimize(listener.count);
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(fillKeypoints)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);

void modifyKeypoints(benchmark::State& state)
{
	const auto keys = makeKeys(state.range(0));
	const Eigen::Matrix4d matrix = owner();
	KeyValueStore<Eigen::Vector3d> store(&matrix);
	for (const auto& key : keys)
		store[key].set(Eigen::Vector3d(1, 0, 0));
	// Connected only after the fill, so count holds changes alone and no additions.
	Listener listener(store);
	for (auto _ : state)
	{
		for (auto& [key, entry] : store.entries)
		{
			// A lambda cannot capture a structured binding before C++20, hence the pointer.
			auto* e = &entry;
			e->modify([e] { e->value().x() += 1; }, true);
		}
		benchmark::DoNotOptimize(listener.count);
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(modifyKeypoints)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);

void moveAssignKeypoints(benchmark::State& state)
{
	const auto keys = makeKeys(state.range(0));
	const Eigen::Matrix4d matrix = owner();
	KeyValueStore<Eigen::Vector3d> source(nullptr);
	for (const auto& key : keys)
		source[key].set(Eigen::Vector3d(1, 0, 0));
	for (auto _ : state)
	{
		KeyValueStore<Eigen::Vector3d> destination(&matrix);
		// The clone is a temporary, so the assignment can move from it; making the clone is part
		// of the timed iteration too.
		destination = source.clone();
		benchmark::DoNotOptimize(destination.entries.size());
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(moveAssignKeypoints)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);

/// A side × side grid of vertices, two triangles per cell.
std::unique_ptr<Mesh> gridMesh(int side)
{
	std::vector<Eigen::Vector3d> points;
	std::vector<Mesh::Face> faces;
	for (int y = 0; y < side; ++y)
		for (int x = 0; x < side; ++x)
			points.emplace_back(x, y, 0);
	for (int y = 0; y + 1 < side; ++y)
		for (int x = 0; x + 1 < side; ++x)
		{
			// With side 100 the first cell gives {0, 1, 100} and {1, 101, 100}, wound alike; the
			// whole mesh has 10,000 vertices and 2 × 99 × 99 = 19,602 triangles.
			const Mesh::Index i = y * side + x;
			faces.push_back({i, i + 1, i + side});
			faces.push_back({i + 1, i + side + 1, i + side});
		}
	auto mesh = std::make_unique<Mesh>();
	mesh->setGeometry(std::move(points), std::move(faces));
	return mesh;
}

void cloneLargeMeshes(benchmark::State& state)
{
	const auto keys = makeKeys(state.range(0));
	KeyValueStore<std::unique_ptr<Mesh>> store(nullptr);
	for (const auto& key : keys)
		store.set(key, gridMesh(100));
	for (auto _ : state)
	{
		auto copy = store.clone();
		benchmark::DoNotOptimize(copy.entries.size());
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(cloneLargeMeshes)->RangeMultiplier(4)->Range(1, 256)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

namespace
{
/// A key tree of one node with many children: one hash lookup per prefix, no child list copies.
void keyTreeManySiblings(benchmark::State& state)
{
	std::vector<std::string> keys;
	for (std::int64_t i = 0; i < state.range(0); ++i)
		keys.push_back(fmt::format("Kestrion.Siblings.Child{}.Leaf", i));
	for (auto _ : state)
	{
		KeyTree tree;
		tree.constructFromKeys(keys);
		benchmark::DoNotOptimize(tree.findNode(keys.back()));
	}
	state.SetComplexityN(state.range(0));
}
// The range yields 1250, 4096, 16384 and 20000: between its ends come powers of the multiplier.
BENCHMARK(keyTreeManySiblings)->RangeMultiplier(4)->Range(1'250, 20'000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}
