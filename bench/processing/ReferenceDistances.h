#pragma once

#include "MeshRegFiles.h"

#include <vector>

/// Signed distances of other libraries, for comparison only; each is built only when its
/// library is installed (KESTRION_BENCH_OPEN3D, KESTRION_BENCH_VTK).
namespace Kestrion::Bench
{
/// Ray-casting signed distance of a closed surface at the query points (x, y, z each), with
/// the scene built inside the call.
std::vector<float> open3dSignedDistances(const Surface& surface, const std::vector<float>& queries, int threads);

/// Implicit poly-data distance (single thread), with the locator built inside the call.
std::vector<float> vtkSignedDistances(const Surface& surface, const std::vector<float>& queries);
}
