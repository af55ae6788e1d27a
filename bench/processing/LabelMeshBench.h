#pragma once

#include "bench/support/Compared.h"
#include "bench/support/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace Kestrion::Bench
{
/// The ratios and goals that a run prints at its end, from the medians of the compared runs.
struct BenchmarkComparisons
{
	std::vector<BenchFiles::RatioReporter::Ratio> ratios;
	std::vector<BenchFiles::RatioReporter::Goal> goals;
};

using BenchFiles::compared;
using BenchFiles::comparedName;
using BenchFiles::comparedRepetitions;

/// Registers the label-map benchmarks: the host's label map → meshes at 1 and 8 threads on the
/// map of `labelsPath` (a NIfTI file of integer labels 0..255), or on a generated 181 × 217 × 181
/// map of 116 touching labels when empty, next to the discrete flying edges of VTK where
/// installed; those meshes painted back onto the map's grid, next to VTK's
/// polydata-to-image-stencil; and the painting of 10 and 50 structures into a 512² × 400 label
/// map. False, with the reason printed, when the file cannot be used.
bool registerLabelBenchmarks(const std::string& labelsPath, BenchmarkComparisons& comparisons);

/// Prints the triangle counts and how the painting agrees with the voxel-by-voxel inside test
/// and with VTK, after the runs; false, saying so, when a label of the painting differs from
/// that test.
bool reportLabelBenchmarks();
}
