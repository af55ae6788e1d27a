// JSON load and save of one object with many members: both must stay linear in the member count.
// Extra arguments name JSON files to load and save as well:
//   bench_core --benchmark_filter=json <file.json>...
#include "bench/support/BenchFiles.h"
#include "host/core/PropertiesIO.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
/// One block with `count` members: parameters of every text form, and every tenth member a
/// small sub-block, so that both member lists grow.
Properties wideBlock(std::int64_t count)
{
	Properties root;
	for (std::int64_t i = 0; i < count; ++i)
	{
		const std::string name = "m" + std::to_string(i * 7919 % count);
		switch (i % 10)
		{
		case 0:
			root.addSubProperties(name)->setParam("x", i);
			break;
		case 1:
		case 2:
			root.setParam(name, static_cast<double>(i) * 0.25);
			break;
		case 3:
			root.setParam(name, i % 3 == 0);
			break;
		default:
			root.setParam(name, "text " + std::to_string(i));
		}
	}
	return root;
}

void jsonSave(benchmark::State& state, const Properties& block)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(PropertiesIO::saveToString(block));
}

void jsonLoad(benchmark::State& state, const std::string& text)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(PropertiesIO::loadFromString(text));
	state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void jsonSaveMembers(benchmark::State& state)
{
	jsonSave(state, wideBlock(state.range(0)));
	state.SetComplexityN(state.range(0));
}
BENCHMARK(jsonSaveMembers)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity();

void jsonLoadMembers(benchmark::State& state)
{
	jsonLoad(state, *PropertiesIO::saveToString(wideBlock(state.range(0))));
	state.SetComplexityN(state.range(0));
}
BENCHMARK(jsonLoadMembers)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity();
}

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	// What the benchmark library left are file names.
	if (const std::string repeated = Kestrion::BenchFiles::repeatedValue(std::vector<std::string>(argv + 1, argv + argc), "The command line");
		!repeated.empty())
	{
		std::fprintf(stderr, "%s\n", repeated.c_str());
		return 2;
	}
	for (int a = 1; a < argc; ++a)
	{
		std::ifstream in(argv[a], std::ios::binary);
		if (!in)
		{
			std::fprintf(stderr, "Cannot open %s\n", argv[a]);
			return 2;
		}
		std::stringstream text;
		text << in.rdbuf();
		auto block = PropertiesIO::loadFromString(text.str());
		if (!block)
		{
			std::fprintf(stderr, "%s holds no JSON properties\n", argv[a]);
			return 2;
		}
		benchmark::RegisterBenchmark((std::string("jsonLoadFile/") + argv[a]).c_str(),
			[text = text.str()](benchmark::State& state) { jsonLoad(state, text); })->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark((std::string("jsonSaveFile/") + argv[a]).c_str(),
			[block = std::shared_ptr<Properties>(std::move(block))](benchmark::State& state) { jsonSave(state, *block); })
			->Unit(benchmark::kMillisecond);
	}
	return Kestrion::BenchFiles::runInitialized();
}
