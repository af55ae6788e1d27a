#pragma once
// Interface for other modules: nothing in this module calls it, only its tests do; it is not dead code.

#include <memory>

namespace Kestrion
{
class Mesh;
class Progress;
class SharedImageSet;
}

namespace Kestrion::AnatomyPluginUtils
{
/// The surface of the current frame of a label image at `iso` (original intensities), as one
/// closed mesh in world coordinates: the frame is enlarged by a voxel of zeros on every side of a
/// copy first, so labels touching the border get closed there too. The caller's set is not
/// changed. Null when the set has no frame or no voxel passes the iso value.
std::unique_ptr<Mesh> labelToMesh(SharedImageSet& set, double iso);
/// `labelToMesh` reporting to `progress`: null when cancelled. The work reads its own copy, so
/// a receiver of the progress may delete the set.
std::unique_ptr<Mesh> labelToMesh(SharedImageSet& set, double iso, Progress* progress);

/// Most voxels of the distance volume that `smoothMesh` samples: a whole body at 1 mm fits, and
/// a fine resolution over a large mesh is refused instead of taking gigabytes and hours.
constexpr unsigned long long maxSmoothingVoxels = 1ull << 29;
/// Most smoothing iterations `smoothMesh` runs, as many as the mesh smoothing algorithm takes:
/// each visits every vertex, and a count near the int limit would run for hours.
constexpr int maxSmoothingIterations = 1000;

/// A re-meshed, smoothed copy of the mesh: the zero level of its signed distance volume sampled
/// every `resolution` millimetres, smoothed by `smoothing` shrink-free iterations. World
/// coordinates; the mesh's name. The input is not changed, and not read once the work reports
/// progress (a receiver may delete it). Null when the mesh cannot be sampled
/// (no triangles, a resolution that is not finite and positive, a grid past
/// `maxSmoothingVoxels`), gives no surface, or the work is cancelled through `progress`; null
/// with an error, before any work, for a smoothing count outside 0 to `maxSmoothingIterations`.
std::unique_ptr<Mesh> smoothMesh(Mesh& mesh, int smoothing, double resolution, Progress* progress = nullptr);
}
