/*
 * Derives the marching cubes triangles for all 256 inside/outside patterns of a cell's corners
 * from the geometry of the cell. The faces are described once through the edge list; each pattern
 * then has its faces cut, the cuts linked edge to edge into loops, and every loop split into a fan
 * of triangles. The edge list and the table are function-local statics, so whichever caller comes
 * first builds them, and threads calling at the same time wait for that one build.
 */
#include "host/seg/MarchingCubesTable.h"

#include <Eigen/Core>

#include <map>
#include <stdexcept>
#include <vector>

namespace Kestrion::MarchingCubes
{
namespace
{
Eigen::Vector3d cornerPosition(int c)
{
	return {double(c & 1), double((c >> 1) & 1), double((c >> 2) & 1)};
}

std::array<CellEdge, 12> makeEdges()
{
	std::array<CellEdge, 12> edges{};
	int e = 0;
	// With the axis in the outer loop, edges come out grouped by direction. A corner whose bit for
	// the axis is set is the upper end of such an edge and is passed over, leaving four starts per
	// axis.
	for (int axis = 0; axis < 3; ++axis)
		for (int c = 0; c < 8; ++c)
			if (!((c >> axis) & 1))
				edges[static_cast<std::size_t>(e++)] = {c, axis};
	return edges;
}

// The order of the two corners does not matter. Corners that differ in more than one bit, such as
// 0 and 3, share no edge and end in the throw.
int edgeBetween(int a, int b)
{
	const auto& edges = cellEdges();
	for (int e = 0; e < 12; ++e)
	{
		const int lo = edges[static_cast<std::size_t>(e)].corner;
		const int hi = lo | (1 << edges[static_cast<std::size_t>(e)].axis);
		if ((lo == a && hi == b) || (lo == b && hi == a))
			return e;
	}
	throw std::logic_error("corners of a face are joined by an edge");
}

Eigen::Vector3d edgeMidpoint(int e)
{
	const CellEdge& edge = cellEdges()[static_cast<std::size_t>(e)];
	return cornerPosition(edge.corner) + 0.5 * Eigen::Vector3d::Unit(edge.axis);
}

struct Face
{
	std::array<int, 4> corners;  // in cyclic order
	Eigen::Vector3d normal;      // pointing out of the cell
	unsigned edgeMask = 0;       // the face's four edges
};

std::vector<Face> makeFaces()
{
	std::vector<Face> faces;
	for (int axis = 0; axis < 3; ++axis)
	{
		const int u = (axis + 1) % 3, v = (axis + 2) % 3;
		for (int side = 0; side < 2; ++side)
		{
			Face face;
			// Walking the square this way changes one bit per step, so neighbours in the list
			// always share an edge. For axis 0, side 1 the corners are 1, 3, 7, 5.
			const int steps[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
			for (int k = 0; k < 4; ++k)
				face.corners[static_cast<std::size_t>(k)] = (side << axis) | (steps[k][0] << u) | (steps[k][1] << v);
			face.normal = (side ? 1.0 : -1.0) * Eigen::Vector3d::Unit(axis);
			for (int k = 0; k < 4; ++k)
				face.edgeMask |= 1u << edgeBetween(face.corners[static_cast<std::size_t>(k)], face.corners[static_cast<std::size_t>((k + 1) % 4)]);
			faces.push_back(face);
		}
	}
	return faces;
}

CellSurface makeSurface(unsigned config, const std::vector<Face>& faces)
{
	const auto inside = [config](int c) { return ((config >> c) & 1u) != 0; };
	// The face cuts, each from one crossed edge to the next one of its loop.
	std::map<int, int> next;
	for (const Face& face : faces)
	{
		const auto& q = face.corners;
		// Adding 4 before the modulo lets callers pass -1 and 4 for the neighbours past either
		// end.
		const auto at = [&](int k) { return q[static_cast<std::size_t>((k + 4) % 4)]; };
		std::vector<std::array<int, 3>> cuts;  // edge, edge, an inside corner they cut off
		std::vector<int> crossed;
		for (int k = 0; k < 4; ++k)
			if (inside(at(k)) != inside(at(k + 1)))
				crossed.push_back(k);
		// Going once round a face changes sides an even number of times, so only 0, 2 or 4
		// crossings occur, and 0 needs no cut.
		if (crossed.size() == 2)
		{
			int in = 0;
			while (!inside(at(in)))
				++in;
			cuts.push_back({edgeBetween(at(crossed[0]), at(crossed[0] + 1)), edgeBetween(at(crossed[1]), at(crossed[1] + 1)), at(in)});
		}
		else if (crossed.size() == 4)
			for (int k = 0; k < 4; ++k)
				if (inside(at(k)))
					cuts.push_back({edgeBetween(at(k - 1), at(k)), edgeBetween(at(k), at(k + 1)), at(k)});
		for (auto [from, to, corner] : cuts)
		{
			const Eigen::Vector3d p = edgeMidpoint(from), d = edgeMidpoint(to) - p;
			// For config 1 on the face z = 0, the cut from edge 0 to edge 4 gives a product of
			// -0.25, so it keeps its direction.
			if (face.normal.cross(d).dot(cornerPosition(corner) - p) > 0)
				std::swap(from, to);
			// A crossed edge lies on two faces; one cut leaves it and the other arrives, so no
			// entry is overwritten.
			next[from] = to;
		}
	}
	CellSurface surface;
	std::map<int, bool> used;
	for (const auto& [start, unused] : next)
	{
		(void)unused;
		if (used[start])
			continue;
		std::vector<int> loop;
		for (int e = start; !used[e]; e = next.at(e))
		{
			used[e] = true;
			loop.push_back(e);
		}
		const int n = static_cast<int>(loop.size());
		const auto onCommonFace = [&](int a, int b) {
			for (const Face& face : faces)
				if ((face.edgeMask >> loop[static_cast<std::size_t>(a)] & 1u) && (face.edgeMask >> loop[static_cast<std::size_t>(b)] & 1u))
					return true;
			return false;
		};
		int apex = 0;
		for (; apex < n; ++apex)
		{
			bool clean = true;
			// Only the diagonals are tested, not the two loop neighbours; a triangle has none, so
			// its apex is 0.
			for (int j = 2; j < n - 1 && clean; ++j)
				clean = !onCommonFace(apex, (apex + j) % n);
			if (clean)
				break;
		}
		if (apex == n)
			throw std::logic_error("every loop of a cell has a clean fan");
		for (int j = 1; j + 1 < n; ++j)
		{
			if (surface.count == CellSurface::maxTriangles)
				throw std::logic_error("a cell holds at most five triangles");
			surface.triangles[static_cast<std::size_t>(surface.count++)] = {static_cast<std::uint8_t>(loop[static_cast<std::size_t>(apex)]),
				static_cast<std::uint8_t>(loop[static_cast<std::size_t>((apex + j) % n)]),
				static_cast<std::uint8_t>(loop[static_cast<std::size_t>((apex + j + 1) % n)])};
		}
	}
	return surface;
}

std::array<CellSurface, 256> makeTable()
{
	const std::vector<Face> faces = makeFaces();
	std::array<CellSurface, 256> table;
	for (unsigned config = 0; config < 256; ++config)
		table[config] = makeSurface(config, faces);
	return table;
}
}

const std::array<CellEdge, 12>& cellEdges()
{
	static const std::array<CellEdge, 12> edges = makeEdges();
	return edges;
}

const CellSurface& cellSurface(unsigned config)
{
	static const std::array<CellSurface, 256> table = makeTable();
	// The mask keeps the index inside the table for any argument.
	return table[config & 255u];
}
}
