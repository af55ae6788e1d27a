#pragma once

// What the benchmark programs share to take their input from files named on the command line.

#include "bench/support/FailureWatch.h"

#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <initializer_list>
#include <locale>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrion::BenchFiles
{
/// The values of `option` (for example "--points=") in the order given, and every other
/// argument, the program name first, for the benchmark library.
struct Arguments
{
	std::vector<std::string> values;
	std::vector<char*> rest;
};

inline Arguments takeOption(int argc, char** argv, const char* option)
{
	Arguments out;
	const std::size_t length = std::strlen(option);
	for (int i = 0; i < argc; ++i)
	{
		if (std::strncmp(argv[i], option, length) == 0)
			out.values.emplace_back(argv[i] + length);
		else
			out.rest.push_back(argv[i]);
	}
	return out;
}

/// Why the arguments must be refused when one of `options` (for example "--mesh=") of which the
/// program reads a single value is given twice: one of the two would go unread. Empty otherwise.
inline std::string repeatedOption(int argc, char** argv, std::initializer_list<const char*> options)
{
	std::map<std::string, std::string> given;
	for (int i = 1; i < argc; ++i)
		for (const char* option : options)
			if (const std::size_t length = std::strlen(option); std::strncmp(argv[i], option, length) == 0)
			{
				const auto [earlier, first] = given.emplace(option, argv[i] + length);
				if (!first)
					return std::string(option, length - 1) + " is given twice, as '" + earlier->second + "' and as '" + (argv[i] + length) +
						   "': give it once";
			}
	return {};
}

/// Why the values that `where` gives (an option such as "--points", or the command line) must be
/// refused when one of them is given twice: its benchmarks would be registered twice under one
/// name. Empty otherwise.
inline std::string repeatedValue(const std::vector<std::string>& values, const std::string& where)
{
	for (std::size_t i = 0; i < values.size(); ++i)
		for (std::size_t earlier = 0; earlier < i; ++earlier)
			if (values[earlier] == values[i])
				return where + " names '" + values[i] + "' twice: name each once";
	return {};
}

/// Whitespace-separated x y z triples; empty (with a message) when the file cannot be read as such.
inline std::vector<Eigen::Vector3d> readPoints(const std::string& path)
{
	std::ifstream in(path);
	if (!in)
	{
		std::cerr << "Cannot open point file " << path << "\n";
		return {};
	}
	in.imbue(std::locale::classic());
	std::vector<Eigen::Vector3d> points;
	double x = 0, y = 0, z = 0;
	// A number read starts a point: a file that ends or goes astray within one is refused too.
	bool whole = true;
	while (whole && in >> x)
	{
		whole = static_cast<bool>(in >> y >> z);
		if (whole)
			points.emplace_back(x, y, z);
	}
	if (!whole || !in.eof())
	{
		std::cerr << "Point file " << path << " holds something other than x y z numbers after " << points.size() << " points\n";
		return {};
	}
	if (points.empty())
		std::cerr << "Point file " << path << " holds no points\n";
	return points;
}

/// `text` as a whole number from `least` to `most`; none when it holds anything else.
inline std::optional<long long> wholeNumber(std::string_view text, long long least, long long most)
{
	long long value = 0;
	const char* end = text.data() + text.size();
	const auto [stop, error] = std::from_chars(text.data(), end, value);
	if (error != std::errc() || stop != end || value < least || value > most)
		return std::nullopt;
	return value;
}

/// Runs the registered benchmarks, the library initialised, shown by `display` or else by the
/// library's own display (the one --benchmark_format chooses); the program's exit code, 1 when
/// a benchmark ended in an error or none matched the filter.
inline int runInitialized(benchmark::BenchmarkReporter* display = nullptr)
{
	// The library keeps its default display for the whole program.
	FailureWatch watch(display ? *display : *benchmark::CreateDefaultDisplayReporter());
	const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&watch);
	benchmark::Shutdown();
	return ran == 0 || watch.failed() ? 1 : 0;
}

/// Runs the registered benchmarks with the remaining arguments, shown by `display` when one is
/// given; the program's exit code.
inline int runBenchmarks(std::vector<char*> rest, benchmark::BenchmarkReporter* display = nullptr)
{
	int count = static_cast<int>(rest.size());
	benchmark::Initialize(&count, rest.data());
	if (benchmark::ReportUnrecognizedArguments(count, rest.data()))
		return 1;
	return runInitialized(display);
}
}
