#pragma once

// Console output of a benchmark program followed by each figure against its goal, so that a run
// says by itself whether the goals were met.

#include "bench/support/MedianReporter.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion::BenchFiles
{
class GoalReporter : public MedianReporter
{
public:
	/// The real time per iteration, in milliseconds, of the benchmarks whose names begin with
	/// `prefix`, against `milliseconds` at most.
	struct Goal
	{
		std::string prefix;
		std::string label;
		double milliseconds;
	};

	explicit GoalReporter(std::vector<Goal> goals)
		: m_goals(std::move(goals))
	{
	}

protected:
	void record(const std::string& name, const Run& run) override
	{
		m_milliseconds[name] = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
	}

public:
	void Finalize() override
	{
		ConsoleReporter::Finalize();
		for (const Goal& goal : m_goals)
			for (const auto& [name, milliseconds] : m_milliseconds)
				if (name.compare(0, goal.prefix.size(), goal.prefix) == 0)
					GetOutputStream() << "goal " << goal.label << " (" << name << "): " << milliseconds << " ms, goal <= " << goal.milliseconds
									  << " ms: " << (milliseconds <= goal.milliseconds ? "met" : "MISSED") << "\n";
	}

private:
	std::vector<Goal> m_goals;
	std::map<std::string, double> m_milliseconds;
};
}
