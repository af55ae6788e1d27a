#pragma once

// Console output of a benchmark program that also hands each benchmark's representative run to
// its subclass: the median when the benchmark ran with repetitions, otherwise its one run.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace Kestrion::BenchFiles
{
class MedianReporter : public benchmark::ConsoleReporter
{
public:
	/// Colours only on a terminal, so that logs and pipes get plain text.
	MedianReporter()
		: ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular)
	{
	}

	void ReportRuns(const std::vector<Run>& runs) override
	{
		for (const Run& run : runs)
		{
			if (run.error_occurred)
				continue;
			const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
			if (run.run_type == Run::RT_Aggregate && !median)
				continue;
			const std::string name = run.run_name.str();
			if (!median && m_fromMedian.count(name))
				continue;
			record(name, run);
			if (median)
				m_fromMedian.insert(name);
		}
		ConsoleReporter::ReportRuns(runs);
	}

protected:
	/// The run that stands for the benchmark `name` (full name without aggregate suffix); a
	/// median replaces the single runs recorded before it.
	virtual void record(const std::string& name, const Run& run) = 0;

private:
	/// Benchmarks whose median was recorded.
	std::set<std::string> m_fromMedian;
};
}
