#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Kestrion
{
class ByteSource;
class Mesh;

/// Triangle meshes in STL files, binary or ASCII.
///
/// STL has no placement: vertices are written in world coordinates (the mesh's matrix applied)
/// and read back into a mesh with the identity matrix. Binary files hold single-precision
/// coordinates; ASCII files are written with the shortest texts that read back as the same
/// doubles. Reading merges corners with equal coordinates into shared vertices, skips
/// triangles that collapse to an edge or a point and triangles that repeat an earlier one (with
/// a warning each; see `TriangleSoup`), and names the mesh by the ASCII solid name or else by the
/// file's base name. Errors are logged in the category "StlFile".
namespace StlFile
{
/// Largest number of triangles read from one file.
inline constexpr std::uint64_t maxTriangles = std::uint64_t(1) << 28;
/// Largest ASCII file read. Its text takes about 250 bytes per triangle; anything much larger is
/// not a mesh we read.
inline constexpr std::uint64_t maxAsciiBytes = std::uint64_t(1) << 31;

/// What a file may hold: the reader's bounds, which the writer keeps to as well, so that every
/// file written reads back. Smaller bounds are for trying the refusal without a huge mesh.
struct Limits
{
	std::uint64_t triangles = maxTriangles;
	std::uint64_t asciiBytes = maxAsciiBytes;
};

/// The mesh in the file; null (logged) for an unreadable, damaged or foreign file.
std::unique_ptr<Mesh> read(const std::string& path);
/// The same from bytes read front to back (an archive entry); `path` names them in messages and
/// gives the mesh its name. ASCII text is read in pieces, never held whole.
std::unique_ptr<Mesh> read(const ByteSource& source, const std::string& path);
/// Replaces the file only when the whole mesh was written. False (logged) on failure, also for a
/// mesh beyond what `read` takes (more triangles, or a longer ASCII text, than `limits` allow).
/// Triangles that a reader skips as written (collapsed, or repeating an earlier one) are named in
/// a warning.
bool write(const Mesh& mesh, const std::string& path, bool binary = true, const Limits& limits = Limits());
}
}
