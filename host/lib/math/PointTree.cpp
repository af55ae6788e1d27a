#include "host/lib/math/PointTree.h"

#include "host/core/ThreadPool.h"

#include <algorithm>

namespace Kestrion
{
namespace
{
constexpr std::int32_t leafSize = PointTree::leafSize;
// The lower cells are built side by side in pieces of at least this many points, a few per thread.
constexpr std::int32_t smallestPiece = 1024;
constexpr std::int32_t piecesPerThread = 4;

// An inner cell whose bounds wait for the pieces below it (its axis is kept in `low` meanwhile).
constexpr std::int32_t unbounded = -2;

/// A point while the tree is built: its coordinates and its index in the caller's list.
struct Entry
{
	double c[3];
	int original;
};

struct Box
{
	double low[3];
	double high[3];
};

Box boxOf(const Entry* entries, std::int32_t first, std::int32_t last)
{
	// In locals, so that the loop keeps them in registers.
	double lx = entries[first].c[0], ly = entries[first].c[1], lz = entries[first].c[2];
	double hx = lx, hy = ly, hz = lz;
	for (std::int32_t i = first + 1; i < last; ++i)
	{
		lx = std::min(lx, entries[i].c[0]);
		ly = std::min(ly, entries[i].c[1]);
		lz = std::min(lz, entries[i].c[2]);
		hx = std::max(hx, entries[i].c[0]);
		hy = std::max(hy, entries[i].c[1]);
		hz = std::max(hz, entries[i].c[2]);
	}
	return {{lx, ly, lz}, {hx, hy, hz}};
}

Box unite(const Box& a, const Box& b)
{
	Box out;
	for (int axis = 0; axis < 3; ++axis)
	{
		out.low[axis] = std::min(a.low[axis], b.low[axis]);
		out.high[axis] = std::max(a.high[axis], b.high[axis]);
	}
	return out;
}

Box boxOf(const PointTree& tree, std::int32_t first, std::int32_t last)
{
	Box out{{tree.x[static_cast<size_t>(first)], tree.y[static_cast<size_t>(first)], tree.z[static_cast<size_t>(first)]},
			{tree.x[static_cast<size_t>(first)], tree.y[static_cast<size_t>(first)], tree.z[static_cast<size_t>(first)]}};
	for (std::int32_t i = first + 1; i < last; ++i)
	{
		const double c[3] = {tree.x[static_cast<size_t>(i)], tree.y[static_cast<size_t>(i)], tree.z[static_cast<size_t>(i)]};
		for (int a = 0; a < 3; ++a)
		{
			out.low[a] = std::min(out.low[a], c[a]);
			out.high[a] = std::max(out.high[a], c[a]);
		}
	}
	return out;
}

/// A subtree left to be built side by side with the others: its entries (in `from`, with `to` as
/// scratch), the region of space it splits, and, once built, its place and the box around its
/// points.
struct Piece
{
	Entry* from;
	Entry* to;
	std::int32_t first;
	std::int32_t last;
	Box region;
	std::int32_t place = 0;
	Box points{};
};

class Builder
{
public:
	explicit Builder(PointTree& tree)
		: m_tree(tree)
	{
	}

	/// Builds the subtree of the entries [first, last) of `from` into `cells` (`to` is scratch of
	/// the same length), splitting `region`, and writes its leaves' points; returns its place in
	/// `cells` and the box around its points in `points`. With `pieces`, subtrees of at most
	/// `pieceSize` points are left there instead: the child's place is then −(piece + 1), and
	/// the cells above it lack their bounds (`finish` sets them).
	std::int32_t divide(std::vector<PointTree::Cell>& cells, Entry* from, Entry* to, std::int32_t first, std::int32_t last, const Box& region,
						Box& points, std::vector<Piece>* pieces, std::int32_t pieceSize);

	/// Puts the pieces' places into the cells above them and sets those cells' bounds; returns the
	/// box around the points of the subtree of `at`.
	Box finish(std::int32_t at, const std::vector<Piece>& pieces);

private:
	PointTree& m_tree;
};

std::int32_t Builder::divide(std::vector<PointTree::Cell>& cells, Entry* from, Entry* to, std::int32_t first, std::int32_t last, const Box& region,
							 Box& points, std::vector<Piece>* pieces, std::int32_t pieceSize)
{
	const auto place = static_cast<std::int32_t>(cells.size());
	cells.emplace_back();
	// Copies of one point make one leaf however many they are (in index order, see `search`).
	const auto sameAsFirst = [&](const Entry& e) {
		return e.c[0] == from[first].c[0] && e.c[1] == from[first].c[1] && e.c[2] == from[first].c[2];
	};
	const bool copies = last - first > leafSize && std::all_of(from + first + 1, from + last, sameAsFirst);
	if (copies)
		std::stable_sort(from + first, from + last, [](const Entry& a, const Entry& b) { return a.original < b.original; });
	if (last - first <= leafSize || copies)
	{
		PointTree::Cell leaf;
		leaf.first = first;
		leaf.second = last;
		leaf.lowest = from[first].original;
		for (std::int32_t i = first; i < last; ++i)
		{
			const auto at = static_cast<size_t>(i);
			m_tree.x[at] = from[i].c[0];
			m_tree.y[at] = from[i].c[1];
			m_tree.z[at] = from[i].c[2];
			m_tree.original[at] = from[i].original;
			leaf.lowest = std::min(leaf.lowest, from[i].original);
		}
		points = boxOf(from, first, last);
		cells[static_cast<size_t>(place)] = leaf;
		return place;
	}
	// Split the region's longest side in the middle, so that cells stay about as wide as long; of
	// sides nearly as long, the one along which the points spread most. The cut stays within the
	// points' own extent, and points on it fill up whichever side has fewer, so that equal
	// coordinates (duplicates, grids) still halve the cell.
	// Half sides: a side of a box wider than the largest double would be infinite, the test
	// below would then pass over every axis, and nothing would ever be split.
	const auto halfSide = [&region](int a) { return 0.5 * region.high[a] - 0.5 * region.low[a]; };
	double longest = 0.0;
	for (int a = 0; a < 3; ++a)
		longest = std::max(longest, halfSide(a));
	int axis = 0;
	double widest = -1.0;
	double lowest = 0.0;
	double highest = 0.0;
	for (int a = 0; a < 3; ++a)
	{
		// A region shrunk to a point (all its points equal) leaves every side to look at. The
		// longest side always counts: a subnormal side less a fraction of itself rounds back to
		// itself, and "more than" would then pass over every side.
		if (longest > 0.0 && !(halfSide(a) >= (1.0 - 1e-5) * longest))
			continue;
		double lo = from[first].c[a];
		double hi = lo;
		for (std::int32_t i = first + 1; i < last; ++i)
		{
			lo = std::min(lo, from[i].c[a]);
			hi = std::max(hi, from[i].c[a]);
		}
		if (hi - lo > widest)
		{
			axis = a;
			widest = hi - lo;
			lowest = lo;
			highest = hi;
		}
	}
	const double cut = std::min(highest, std::max(lowest, 0.5 * region.low[axis] + 0.5 * region.high[axis]));
	std::int32_t below = 0;
	std::int32_t on = 0;
	for (std::int32_t i = first; i < last; ++i)
	{
		below += from[i].c[axis] < cut ? 1 : 0;
		on += from[i].c[axis] == cut ? 1 : 0;
	}
	std::int32_t nextBelow = first;
	std::int32_t nextOn = first + below;
	std::int32_t nextAbove = first + below + on;
	for (std::int32_t i = first; i < last; ++i)
	{
		const double v = from[i].c[axis];
		const bool isBelow = v < cut;
		const bool isAbove = v > cut;
		to[isBelow ? nextBelow : isAbove ? nextAbove : nextOn] = from[i];
		nextBelow += isBelow ? 1 : 0;
		nextAbove += isAbove ? 1 : 0;
		nextOn += isBelow || isAbove ? 0 : 1;
	}
	const std::int32_t half = (last - first) / 2;
	const std::int32_t split = first + (below > half ? below : below + on < half ? below + on : half);
	Box lowRegion = region;
	lowRegion.high[axis] = cut;
	Box highRegion = region;
	highRegion.low[axis] = cut;
	bool bounded = true;
	const auto child = [&](std::int32_t begin, std::int32_t end, const Box& childRegion, Box& childPoints) {
		if (pieces && end - begin <= pieceSize)
		{
			pieces->push_back({to, from, begin, end, childRegion});
			bounded = false;
			return -static_cast<std::int32_t>(pieces->size());
		}
		const std::int32_t at = divide(cells, to, from, begin, end, childRegion, childPoints, pieces, pieceSize);
		bounded = bounded && cells[static_cast<size_t>(at)].axis != unbounded;
		return at;
	};
	Box lowPoints{};
	Box highPoints{};
	PointTree::Cell inner;
	inner.first = child(first, split, lowRegion, lowPoints);
	inner.second = child(split, last, highRegion, highPoints);
	// Bounds from the children's points: known now unless a piece lies below.
	inner.axis = bounded ? axis : unbounded;
	inner.low = bounded ? lowPoints.high[axis] : static_cast<double>(axis);
	inner.high = highPoints.low[axis];
	if (bounded)
		inner.lowest = std::min(cells[static_cast<size_t>(inner.first)].lowest, cells[static_cast<size_t>(inner.second)].lowest);
	points = unite(lowPoints, highPoints);
	cells[static_cast<size_t>(place)] = inner;
	return place;
}

Box Builder::finish(std::int32_t at, const std::vector<Piece>& pieces)
{
	PointTree::Cell& cell = m_tree.cells[static_cast<size_t>(at)];
	if (cell.axis == -1)
		return boxOf(m_tree, cell.first, cell.second);
	const auto side = [&](std::int32_t& child) {
		if (child < 0)
		{
			const Piece& piece = pieces[static_cast<size_t>(-child - 1)];
			child = piece.place;
			return piece.points;
		}
		return finish(child, pieces);
	};
	const Box low = side(cell.first);
	const Box high = side(cell.second);
	if (cell.axis == unbounded)
	{
		const int axis = static_cast<int>(cell.low);
		cell.axis = axis;
		cell.low = low.high[axis];
		cell.high = high.low[axis];
		cell.lowest = std::min(m_tree.cells[static_cast<size_t>(cell.first)].lowest, m_tree.cells[static_cast<size_t>(cell.second)].lowest);
	}
	return unite(low, high);
}
}

void PointTree::build(const std::vector<Eigen::Vector3d>& points, int threads)
{
	*this = PointTree();
	if (points.empty())
		return;
	const auto count = static_cast<std::int32_t>(points.size());
	std::vector<Entry> entries(points.size());
	std::vector<Entry> scratch(points.size());
	for (std::int32_t i = 0; i < count; ++i)
	{
		const Eigen::Vector3d& p = points[static_cast<size_t>(i)];
		entries[static_cast<size_t>(i)] = {{p.x(), p.y(), p.z()}, i};
	}
	x.resize(points.size());
	y.resize(points.size());
	z.resize(points.size());
	original.resize(points.size());
	const Box box = boxOf(entries.data(), 0, count);
	lowCorner = Eigen::Vector3d(box.low[0], box.low[1], box.low[2]);
	highCorner = Eigen::Vector3d(box.high[0], box.high[1], box.high[2]);
	cells.reserve(4 * points.size() / static_cast<size_t>(leafSize) + 2);
	Builder builder(*this);
	Box all{};
	const std::int32_t pieceSize = std::max(smallestPiece, count / std::max(1, threads * piecesPerThread));
	if (threads <= 1 || count <= pieceSize)
	{
		builder.divide(cells, entries.data(), scratch.data(), 0, count, box, all, nullptr, 0);
		return;
	}
	// The top cells one after the other, then the pieces below them side by side, each into cells
	// of its own that are then put after the others; each leaf writes its own points. The cells
	// above the pieces take their bounds last.
	std::vector<Piece> pieces;
	builder.divide(cells, entries.data(), scratch.data(), 0, count, box, all, &pieces, pieceSize);
	std::vector<std::vector<Cell>> pieceCells(pieces.size());
	Threading::ThreadPool::global().parallelPieces(static_cast<std::int64_t>(pieces.size()), 1, threads, [&](std::int64_t begin, std::int64_t end) {
		for (std::int64_t k = begin; k < end; ++k)
		{
			Piece& piece = pieces[static_cast<size_t>(k)];
			builder.divide(pieceCells[static_cast<size_t>(k)], piece.from, piece.to, piece.first, piece.last, piece.region, piece.points, nullptr, 0);
		}
	});
	for (size_t k = 0; k < pieces.size(); ++k)
	{
		pieces[k].place = static_cast<std::int32_t>(cells.size());
		for (Cell cell : pieceCells[k])
		{
			if (cell.axis >= 0)
			{
				cell.first += pieces[k].place;
				cell.second += pieces[k].place;
			}
			cells.push_back(cell);
		}
	}
	builder.finish(0, pieces);
}

void PointTree::rootBounds(const double* query, double* axisBounds) const
{
	for (Eigen::Index a = 0; a < 3; ++a)
	{
		const double v = query[a];
		const double gap = v < lowCorner[a] ? lowCorner[a] - v : (v > highCorner[a] ? v - highCorner[a] : 0.0);
		axisBounds[a] = gap * gap;
	}
}
}
