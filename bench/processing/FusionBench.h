#pragma once

#include "LabelMeshBench.h"
#include "MeshRegFiles.h"

#include <string>

namespace Kestrion::Bench
{
/// Builds the spine (from the surface file when a path is given) and registers the fusion and
/// copy benchmarks, whose throughputs are compared; false, with the reason printed, when the file
/// cannot be used.
bool registerFusionBenchmarks(const std::string& vertebraPath, BenchmarkComparisons& comparisons);
}
