/*
 * Times single reads from a Properties block, by type and by kind of lookup. The first five
 * benchmarks build the same block before their loop, so filling it is not measured, and then look
 * up one key per iteration into a fresh local. The results go through DoNotOptimize so that the
 * compiler cannot drop the reads. The last benchmark makes its own block from one long text and
 * fits the read time against the number of values.
 */
#include "host/core/Properties.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
/// A block shaped like a registration method's configuration: a few dozen parameters.
Properties configurationBlock()
{
	Properties p;
	for (int i = 0; i < 40; ++i)
		p.setParam("param" + std::to_string(i), i * 0.5);
	p.setParam("_contributesToRegistration", true);
	p.setParam("axis", Eigen::Vector3d(0.25, -1.5, 3.0));
	// Identity() is an expression; eval() makes it a plain Matrix4d, the same type
	// propertiesReadMatrix4d reads back.
	p.setParam("matrix", Eigen::Matrix4d::Identity().eval());
	p.addSubProperties("Meshes")->addSubProperties("key")->setParam("name", std::string("femur"));
	return p;
}

void propertiesReadBool(benchmark::State& state)
{
	const Properties p = configurationBlock();
	for (auto _ : state)
	{
		bool value = false;
		benchmark::DoNotOptimize(p.param("_contributesToRegistration", value));
		benchmark::DoNotOptimize(value);
	}
}
BENCHMARK(propertiesReadBool);

void propertiesReadDouble(benchmark::State& state)
{
	const Properties p = configurationBlock();
	for (auto _ : state)
	{
		double value = 0;
		benchmark::DoNotOptimize(p.param("param17", value));
		benchmark::DoNotOptimize(value);
	}
}
BENCHMARK(propertiesReadDouble);

void propertiesReadMatrix4d(benchmark::State& state)
{
	const Properties p = configurationBlock();
	for (auto _ : state)
	{
		Eigen::Matrix4d value;
		benchmark::DoNotOptimize(p.param("matrix", value));
		benchmark::DoNotOptimize(value);
	}
}
BENCHMARK(propertiesReadMatrix4d);

void propertiesReadThroughPath(benchmark::State& state)
{
	const Properties p = configurationBlock();
	for (auto _ : state)
	{
		std::string value;
		benchmark::DoNotOptimize(p.param("Meshes/key/name", value));
		benchmark::DoNotOptimize(value);
	}
}
BENCHMARK(propertiesReadThroughPath);

void propertiesReadAbsent(benchmark::State& state)
{
	const Properties p = configurationBlock();
	for (auto _ : state)
	{
		// configurationBlock sets no "_frozen", so this is the cost of a lookup that finds
		// nothing.
		bool value = false;
		benchmark::DoNotOptimize(p.param("_frozen", value));
	}
}
BENCHMARK(propertiesReadAbsent);
}

namespace
{
/// Number lists are read word by word: time and memory grow with the list only.
void propertiesReadNumberList(benchmark::State& state)
{
	std::string text;
	for (std::int64_t i = 0; i < state.range(0); ++i)
		text += "1.5 ";
	Properties p;
	p.setParamText("list", text);
	for (auto _ : state)
	{
		// A new vector each time, so every iteration pays for its allocation as well as the
		// parsing.
		std::vector<double> values;
		benchmark::DoNotOptimize(p.param("list", values));
		benchmark::DoNotOptimize(values.data());
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(propertiesReadNumberList)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity()->Unit(benchmark::kMillisecond);
}
