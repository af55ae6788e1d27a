#pragma once

#include <array>
#include <cstdint>

namespace Kestrion::MarchingCubes
{
/// Corner c of a cell lies at (c & 1, c >> 1 & 1, c >> 2 & 1) in cell units. Edge e runs from
/// corner `corner` one unit along `axis`; edges 0–3 run along x, 4–7 along y, 8–11 along z.
struct CellEdge
{
	int corner;
	int axis;
};
const std::array<CellEdge, 12>& cellEdges();

/// The surface of one cell, as triangles of edge indices (the vertex of an edge is where the
/// surface crosses it).
struct CellSurface
{
	static constexpr int maxTriangles = 5;
	int count = 0;
	std::array<std::array<std::uint8_t, 3>, maxTriangles> triangles{};
};

/// The surface of a cell whose inside corners are the set bits of `config`.
///
/// Built once from the cell's faces rather than written out: on each face the surface cuts off
/// the inside corners, each on its own when two inside corners lie diagonally (so insides meet
/// across faces only, never across a diagonal), and the face cuts, oriented with the inside on
/// the same hand seen from outside the cell, chain into closed loops. Two cells sharing a face
/// cut it the same way in opposite directions, so the surfaces of all cells together are closed
/// and consistently oriented; normals (right-hand rule) point from inside to outside corners.
/// Each loop is fanned from a vertex none of whose diagonals lies on a face of the cell.
const CellSurface& cellSurface(unsigned config);
}
