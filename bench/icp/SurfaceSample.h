#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Point pairs for the ICP figures drawn from a real surface: an isosurface of a scanned volume or
// a triangle mesh, sampled twice independently so that no point of one side has an exact twin.

namespace Kestrion::Bench
{
using Points = std::vector<Eigen::Vector3d>;

struct Volume;
struct Surface;

/// `count` points on the level set `level` of the volume's trilinear interpolation, in
/// millimetres with the origin at the centre of the voxel grid. The points are where lines
/// parallel to the three axes, at random offsets, cross the level: exactly on the isosurface.
/// Empty when the level is not crossed.
Points sampleIsosurface(const Volume& volume, double level, size_t count, std::uint32_t seed);

/// `count` points on the triangles of the surface, uniformly by area. Empty without area.
Points sampleSurface(const Surface& surface, size_t count, std::uint32_t seed);

/// The rigid motion of a benchmark start: `degrees` about a fixed oblique axis through
/// `centre`, then `millimetres` along another fixed direction.
Eigen::Matrix4d startMotion(double degrees, double millimetres, const Eigen::Vector3d& centre);

/// Writes "fixed.ply" (the first sample), "moving.ply" (the second, moved away by the inverse of
/// `truth`) and "truth.txt" (`truth`, which takes the moving points onto the fixed ones) into
/// `folder`.
bool writePair(const std::string& folder, const Points& fixed, const Points& secondSample, const Eigen::Matrix4d& truth,
			   std::string& error);
}
