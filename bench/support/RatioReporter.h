#pragma once

// Console output of a benchmark program followed by the ratios of one counter between pairs of
// its benchmarks, so that a figure and its reference come from the same run.

#include "bench/support/MedianReporter.h"

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion::BenchFiles
{
class RatioReporter : public MedianReporter
{
public:
	/// `measured` / `reference`, full benchmark names without an aggregate suffix, of `counter`.
	/// The counter `realTime` is each run's real time per iteration in seconds.
	struct Ratio
	{
		std::string label;
		std::string measured;
		std::string reference;
		std::string counter;
	};

	/// Every benchmark whose name holds `measured` against the one named the same with
	/// `reference` in its place (for example "/Cpu/" against "/Gpu/").
	struct Pairing
	{
		std::string measured;
		std::string reference;
		std::string counter;
	};

	/// `counter` of the benchmark `name` against `bound`, in the counter's unit: at most the
	/// bound, or at least it with `atLeast`.
	struct Goal
	{
		std::string label;
		std::string name;
		std::string counter;
		double bound;
		bool atLeast = false;
	};

	explicit RatioReporter(std::vector<Ratio> ratios, std::vector<Pairing> pairings = {}, std::vector<Goal> goals = {})
		: m_ratios(std::move(ratios))
		, m_pairings(std::move(pairings))
		, m_goals(std::move(goals))
	{
	}

protected:
	void record(const std::string& name, const Run& run) override
	{
		for (const auto& [counter, value] : run.counters)
			m_values[name][counter] = value.value;
		m_values[name][realTime] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
	}

public:
	static constexpr const char* realTime = "real_time";

public:
	void Finalize() override
	{
		ConsoleReporter::Finalize();
		std::vector<Ratio> ratios = m_ratios;
		for (const Pairing& pairing : m_pairings)
			for (const auto& [name, counters] : m_values)
				if (const std::size_t at = name.find(pairing.measured); at != std::string::npos)
				{
					std::string reference = name;
					reference.replace(at, pairing.measured.size(), pairing.reference);
					ratios.push_back({name + " / " + reference, name, reference, pairing.counter});
				}
		for (const Ratio& ratio : ratios)
		{
			const double* measured = find(ratio.measured, ratio.counter);
			const double* reference = find(ratio.reference, ratio.counter);
			if (!measured || !reference || *reference == 0.0)
				continue;
			GetOutputStream() << "ratio " << ratio.label << ": " << (*measured / *reference) << " (" << ratio.counter << " "
							  << *measured << " / " << *reference << ")\n";
		}
		for (const Goal& goal : m_goals)
			if (const double* value = find(goal.name, goal.counter))
				GetOutputStream() << "goal " << goal.label << ": " << *value << " " << goal.counter << ", goal " << (goal.atLeast ? ">= " : "<= ")
								  << goal.bound << ": " << ((goal.atLeast ? *value >= goal.bound : *value <= goal.bound) ? "met" : "MISSED") << "\n";
	}

private:
	const double* find(const std::string& name, const std::string& counter) const
	{
		const auto run = m_values.find(name);
		if (run == m_values.end())
			return nullptr;
		const auto value = run->second.find(counter);
		return value == run->second.end() ? nullptr : &value->second;
	}

	std::vector<Ratio> m_ratios;
	std::vector<Pairing> m_pairings;
	std::vector<Goal> m_goals;
	std::map<std::string, std::map<std::string, double>> m_values;
};
}
