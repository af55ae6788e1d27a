#include "host/core/SignalImpl.h"

#include <benchmark/benchmark.h>

using namespace Kestrion;

namespace
{
// Emission cost per call for 1, 10 and 100 connected functions.
template <int N>
void emitInts(benchmark::State& state)
{
	SignalImpl<N, int> signal;
	long long sum = 0;
	for (int i = 0; i < state.range(0); ++i)
		signal.connect([&sum](int v) { sum += v; });
	for (auto _ : state)
		signal.emitSignal(1);
	benchmark::DoNotOptimize(sum);
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void emitNoArguments(benchmark::State& state)
{
	SignalImpl<0> signal;
	long long count = 0;
	for (int i = 0; i < state.range(0); ++i)
		signal.connect([&count] { ++count; });
	for (auto _ : state)
		signal.emitSignal();
	benchmark::DoNotOptimize(count);
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A connect/cut cycle on a signal that is never emitted: the compaction keeps it constant time.
void connectAndCut(benchmark::State& state)
{
	SignalImpl<0> signal;
	signal.connect([] {});
	for (auto _ : state)
	{
		auto connection = signal.connect([] {});
		signal.disconnect(connection.get());
	}
}
}

BENCHMARK_TEMPLATE(emitInts, 0)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK_TEMPLATE(emitInts, 1)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(emitNoArguments)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(connectAndCut);
