#pragma once

#include "host/lib/mesh/Mesh.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kestrion
{
/// Collects triangles given by their corners, as mesh files without shared vertices list them,
/// into an indexed mesh: corners with exactly the same coordinates share a vertex; triangles that
/// collapse to an edge or a point are left out, and so are triangles that repeat one collected
/// before (the same corners in the same turn): a file holds those only by copying them, as a
/// decompression bomb does, and they would cost as much as real ones.
class TriangleSoup
{
public:
	/// Room for `expected` triangles at first. When that room fills with triangles that all count,
	/// it grows to `atMost` at once (a count the file declares); otherwise it doubles as it fills,
	/// so that a file that declares many triangles but repeats a few costs what it holds.
	TriangleSoup(std::uint64_t expected, std::uint64_t atMost);

	void add(const std::array<Eigen::Vector3d, 3>& corners);

	std::uint64_t degenerate() const { return m_degenerate; }
	std::uint64_t repeated() const { return m_repeated; }
	/// The mesh of what was added, named; null (logged) when the mesh refuses the geometry.
	std::unique_ptr<Mesh> finish(const std::string& name);

private:
	/// The coordinates' bits: corners share a vertex exactly when their keys are equal.
	struct Key
	{
		std::array<std::uint64_t, 3> bits;
		bool operator==(const Key& other) const { return bits == other.bits; }
	};

	static Key keyOf(const Eigen::Vector3d& p);
	Mesh::Index vertexIndex(const Key& key, const Eigen::Vector3d& p);
	/// True when the face was collected before; otherwise records it (by its position).
	bool isRepeat(const Mesh::Face& face);
	void growFaceIndex();

	struct KeyHash
	{
		std::size_t operator()(const Key& key) const;
	};

	std::uint64_t m_atMost;
	std::vector<Eigen::Vector3d> m_vertices;
	std::vector<Mesh::Face> m_faces;
	std::unordered_map<Key, Mesh::Index, KeyHash> m_index;
	/// Open addressing over face positions + 1 (0: empty), twice as many slots as faces.
	std::vector<std::uint32_t> m_faceSlots;
	std::uint64_t m_degenerate = 0;
	std::uint64_t m_repeated = 0;
};
}
