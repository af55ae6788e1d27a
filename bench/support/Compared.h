#pragma once

// Benchmarks whose figures are compared with each other: each runs a few times, the repetitions
// of all of them in random order, so that both sides of a comparison share the same minutes of a
// shared machine, and the comparison takes their medians (see RatioReporter).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Kestrion::BenchFiles
{
/// Repetitions of every compared benchmark.
constexpr int comparedRepetitions = 3;

/// A compared benchmark: milliseconds of real time, `comparedRepetitions` runs.
inline benchmark::internal::Benchmark* compared(benchmark::internal::Benchmark* b)
{
	return b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(comparedRepetitions);
}

/// The full name under which the runs of a compared benchmark registered as `name` report.
inline std::string comparedName(const std::string& name)
{
	return name + "/repeats:" + std::to_string(comparedRepetitions) + "/real_time";
}

/// Adds random interleaving of the repetitions to the benchmark library's arguments unless they
/// choose otherwise; call before `benchmark::Initialize`.
inline void interleaveByDefault(std::vector<char*>& arguments)
{
	static char interleave[] = "--benchmark_enable_random_interleaving=true";
	if (std::none_of(arguments.begin(), arguments.end(),
			[](const char* a) { return std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0; }))
		arguments.push_back(interleave);
}
}
