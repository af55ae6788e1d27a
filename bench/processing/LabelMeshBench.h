#pragma once

#include <string>

namespace Kestrion::Bench
{
/// Registers the label-map benchmarks: the host's label map → meshes at 1 and 8 threads on the
/// map of `labelsPath` (a NIfTI file of integer labels 0..255), or on a generated 181 × 217 × 181
/// map of 116 touching labels when empty, next to the discrete flying edges of VTK where
/// installed; and the painting of 10 and 50 structures into a 512² × 400 label map. False, with
/// the reason printed, when the file cannot be used.
bool registerLabelBenchmarks(const std::string& labelsPath);

/// Prints the triangle counts and time ratios of the runs, after they ran.
void reportLabelBenchmarks();
}
