/*
 * Turns loose triangles into an indexed mesh with two lookups: a map from coordinate bits to
 * vertex index, and a hash table of the faces kept so far. Each added triangle passes the collapse
 * test, gets its vertex indices, and is stored unless the face table already knows it. Finishing
 * moves the collected lists into the mesh, so it comes once, after the last triangle.
 */
#include "host/lib/mesh/TriangleSoup.h"

#include <algorithm>
#include <cstring>

namespace Kestrion
{
namespace
{
/// The same face starting at its smallest corner, turn kept.
Mesh::Face normalised(const Mesh::Face& face)
{
	// Picks the position of the smallest index and rotates from there: (7, 2, 5) becomes (2, 5,
	// 7), while the opposite turn (7, 5, 2) becomes (2, 7, 5) and so counts as another face.
	const std::size_t first = face[1] < face[0] ? (face[2] < face[1] ? 2 : 1) : (face[2] < face[0] ? 2 : 0);
	return {face[first], face[(first + 1) % 3], face[(first + 2) % 3]};
}

std::uint64_t faceHash(const Mesh::Face& face)
{
	std::uint64_t h = 0x9e3779b97f4a7c15ull;
	for (const Mesh::Index index : face)
	{
		h ^= static_cast<std::uint64_t>(index) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
		h *= 0xff51afd7ed558ccdull;
	}
	// The table masks off all but the low bits, so the high ones are folded into them.
	return h ^ (h >> 33);
}
}

std::size_t TriangleSoup::KeyHash::operator()(const Key& key) const
{
	std::uint64_t h = 1469598103934665603ull;
	// Multiplication carries bits only upwards, and round coordinates such as 1.0 and 2.0 differ
	// only in their high bits; the shift brings those down.
	for (std::uint64_t b : key.bits)
		h = (h ^ b) * 1099511628211ull ^ (b >> 29);
	return static_cast<std::size_t>(h);
}

TriangleSoup::TriangleSoup(std::uint64_t expected, std::uint64_t atMost)
	: m_atMost(atMost)
{
	m_faces.reserve(static_cast<std::size_t>(std::min(expected, atMost)));
}

void TriangleSoup::add(const std::array<Eigen::Vector3d, 3>& corners)
{
	// Told by the corners' keys before any vertex is made: a triangle left out leaves no vertex
	// on no face behind.
	const std::array<Key, 3> keys{keyOf(corners[0]), keyOf(corners[1]), keyOf(corners[2])};
	if (keys[0] == keys[1] || keys[1] == keys[2] || keys[0] == keys[2])
	{
		++m_degenerate;
		return;
	}
	Mesh::Face face;
	for (std::size_t i = 0; i < 3; ++i)
		face[i] = vertexIndex(keys[i], corners[i]);
	// A repeat leaves no stray vertices: its corners were already indexed by the face it copies.
	if (isRepeat(face))
	{
		++m_repeated;
		return;
	}
	// A file whose triangles all count so far is taken at its word; one that repeats grows as a
	// list does.
	if (m_faces.size() == m_faces.capacity() && m_repeated == 0 && m_degenerate == 0)
		m_faces.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(m_atMost, 2 * m_faces.size() + 1)));
	m_faces.push_back(face);
}

std::unique_ptr<Mesh> TriangleSoup::finish(const std::string& name)
{
	// Both tables refer to positions in the lists moved out below, so they are emptied with them.
	m_faceSlots = {};
	m_index = {};
	auto mesh = std::make_unique<Mesh>(name);
	if (!mesh->setGeometry(std::move(m_vertices), std::move(m_faces)))
		return nullptr;
	return mesh;
}

TriangleSoup::Key TriangleSoup::keyOf(const Eigen::Vector3d& p)
{
	Key key;
	for (std::size_t i = 0; i < 3; ++i)
	{
		// Adding zero turns -0 into +0, so the two zeros share a vertex.
		const double value = p[static_cast<Eigen::Index>(i)] + 0.0;
		std::memcpy(&key.bits[i], &value, sizeof value);
	}
	return key;
}

Mesh::Index TriangleSoup::vertexIndex(const Key& key, const Eigen::Vector3d& p)
{
	// The size before the push is the index the new vertex will get; for a known key, emplace
	// changes nothing and yields the earlier index.
	const auto [it, inserted] = m_index.emplace(key, static_cast<Mesh::Index>(m_vertices.size()));
	if (inserted)
		m_vertices.push_back(p);
	return it->second;
}

bool TriangleSoup::isRepeat(const Mesh::Face& face)
{
	// Keeps the table at most half full, so the probe below always meets an empty slot. With 64
	// slots, the check for a 33rd face (66 > 64) makes it grow.
	if (2 * (m_faces.size() + 1) > m_faceSlots.size())
		growFaceIndex();
	const Mesh::Face key = normalised(face);
	const std::size_t mask = m_faceSlots.size() - 1;
	for (std::size_t i = faceHash(key) & mask;; i = (i + 1) & mask)
	{
		const std::uint32_t slot = m_faceSlots[i];
		if (slot == 0)
		{
			// The face is not in the list yet: the caller must append it next, or this slot would
			// point past the end.
			m_faceSlots[i] = static_cast<std::uint32_t>(m_faces.size() + 1);
			return false;
		}
		if (normalised(m_faces[slot - 1]) == key)
			return true;
	}
}

void TriangleSoup::growFaceIndex()
{
	std::vector<std::uint32_t> slots(std::max<std::size_t>(64, 2 * m_faceSlots.size()), 0);
	// The size starts at 64 and doubles, so it stays a power of two and the mask can replace a
	// modulo.
	const std::size_t mask = slots.size() - 1;
	for (const std::uint32_t slot : m_faceSlots)
	{
		if (slot == 0)
			continue;
		// Slots depend on the mask, so each face is placed anew; recorded faces are distinct, so
		// finding a free slot is enough.
		std::size_t i = faceHash(normalised(m_faces[slot - 1])) & mask;
		while (slots[i] != 0)
			i = (i + 1) & mask;
		slots[i] = slot;
	}
	m_faceSlots = std::move(slots);
}
}
