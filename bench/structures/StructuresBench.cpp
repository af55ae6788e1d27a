/*
 * Times cloning a collection of generated structures, moving one with a new matrix, and merging
 * one into another. The same generator supplies the input of all three, numbering identifiers from
 * an offset so that two collections can overlap by a chosen amount. Input is built before the
 * timed loop, or with the clock paused where a pass needs a fresh target.
 */
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/core/Log.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <memory>
#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
/// A collection of `count` structures "s<offset + i>", each with a mesh and a point cloud of
/// `points` points and two keypoints.
std::unique_ptr<GenericASC> makeCollection(int count, int offset, int points)
{
	auto collection = std::make_unique<GenericASC>();
	for (int i = 0; i < count; ++i)
	{
		auto structure = std::make_unique<GenericAnatomicalStructure>("s" + std::to_string(offset + i));
		auto mesh = std::make_unique<Mesh>();
		std::vector<Eigen::Vector3d> cloudPoints;
		for (int p = 0; p < points; ++p)
		{
			const Eigen::Vector3d v(i, p, 0.5 * p);
			mesh->addVertex(v);
			cloudPoints.push_back(v);
		}
		// Separate triangles over successive triples; one or two leftover points get no face, so
		// 100 points give 33 faces.
		for (int p = 0; p + 2 < points; p += 3)
			mesh->addFace(p, p + 1, p + 2);
		structure->meshes().set("mesh", std::move(mesh));
		structure->pointclouds().set("cloud", std::make_unique<PointCloud>(cloudPoints, nullptr, nullptr, "cloud"));
		structure->keypoints()["a"].set(Eigen::Vector3d(i, 0, 0));
		structure->keypoints()["b"].set(Eigen::Vector3d(0, i, 0));
		collection->addAnatomicalStructure(std::move(structure));
	}
	return collection;
}

void BM_CloneCollection(benchmark::State& state)
{
	auto collection = makeCollection(150, 0, static_cast<int>(state.range(0)));
	for (auto _ : state)
	{
		// The copy is destroyed at the end of the pass with the clock running, so the figure
		// covers cloning and freeing.
		auto copy = collection->clone();
		benchmark::DoNotOptimize(copy.get());
	}
}
BENCHMARK(BM_CloneCollection)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_MoveCollectionWithStructures(benchmark::State& state)
{
	auto collection = makeCollection(150, 0, static_cast<int>(state.range(0)));
	double angle = 0.0;
	for (auto _ : state)
	{
		// The angle grows with each pass, so no pass sets the matrix of the one before.
		angle += 0.01;
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		m(0, 3) = angle;
		collection->setMatrix(m, true);
	}
}
BENCHMARK(BM_MoveCollectionWithStructures)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_MergeSkippingExisting(benchmark::State& state)
{
	// Half of the other collection's identifiers are already present.
	const auto other = makeCollection(200, 100, 100);
	// Identifiers run from s100 to s299 in the other collection and from s0 to s199 here, so s100
	// to s199 collide and s200 to s299 are new.
	const auto base = makeCollection(200, 0, 100);
	// Messages below Error are held back during the loop to keep logging out of the timing; the
	// previous level is restored afterwards.
	const int previousLevel = Log::g_globalLevel.exchange(Log::Error);
	for (auto _ : state)
	{
		state.PauseTiming();
		// The merge changes its target. Without a new clone, the second pass would find all
		// identifiers present and add nothing.
		auto target = base->clone();
		auto& collection = static_cast<GenericASC&>(*target);
		state.ResumeTiming();
		collection.merge(*other, true);
		benchmark::DoNotOptimize(collection.numAnatomicalStructures());
		state.PauseTiming();
		// Freed while the clock is paused; left to the end of the scope, the destruction would be
		// timed.
		target.reset();
		state.ResumeTiming();
	}
	Log::g_globalLevel = previousLevel;
}
BENCHMARK(BM_MergeSkippingExisting)->Unit(benchmark::kMillisecond);
}
