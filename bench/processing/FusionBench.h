#pragma once

#include "MeshRegFiles.h"

#include <string>

namespace Kestrion::Bench
{
/// Builds the spine (from the surface file when a path is given) and registers the fusion and
/// copy benchmarks; false, with the reason printed, when the file cannot be used.
bool registerFusionBenchmarks(const std::string& vertebraPath);
/// Prints the fusion's throughput against the copy's, when both ran.
void reportFusion();
}
