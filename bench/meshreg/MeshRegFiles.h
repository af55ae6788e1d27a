#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrion::Bench
{
/// A triangle surface with shared vertices.
struct Surface
{
	std::vector<Eigen::Vector3d> vertices;
	std::vector<std::array<std::int64_t, 3>> faces;
};

/// Reads an STL file (binary, or ascii "solid ... facet ... vertex x y z ..."). Corners with the
/// same coordinates become one vertex, so a closed surface comes out closed; triangles with a
/// repeated corner are dropped. Every count and length is checked against the bytes at hand;
/// anything malformed or non-finite gives nothing and a reason in `error`.
std::optional<Surface> readStl(std::string_view bytes, std::string& error);

/// Reads an ascii OFF file ("OFF", counts of vertices, faces and edges, the vertices, then each
/// face as a corner count and its corner indices; comments after '#'). Polygons are split into
/// fans of triangles. Counts are checked against the text before anything is allocated; an index
/// out of range or a non-finite coordinate gives nothing and a reason in `error`.
std::optional<Surface> readOff(std::string_view bytes, std::string& error);

/// STL or OFF by the file's extension (case-insensitive), as the readers above.
std::optional<Surface> readSurfaceFile(const std::string& path, std::string& error);

/// A scalar volume: voxel values as floats, x fastest, and the voxel spacing.
struct Volume
{
	Eigen::Vector3i dims = Eigen::Vector3i::Zero();
	Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
	std::vector<float> values;
};

/// Reads an uncompressed single-file NIfTI-1 volume (either byte order; unsigned and signed
/// 8/16/32-bit integers, 32- and 64-bit floats) of one 3D volume, its values scaled by the
/// file's slope and intercept and its spacing in millimetres as the host's reader gives them; a
/// file of several volumes, or of a zero or non-finite spacing, is refused.
std::optional<Volume> readNifti(std::string_view bytes, std::string& error);

/// Reads raw voxels of the given dimensions and type ("uint8", "int16", "uint16", "float"),
/// little endian, x fastest; the byte count must match exactly.
std::optional<Volume> readRaw(std::string_view bytes, const Eigen::Vector3i& dims, const std::string& type, std::string& error);

/// The whole file at `path`; empty with `error` set when it cannot be read or is no regular file.
std::optional<std::string> readFileBytes(const std::string& path, std::string& error);
}
