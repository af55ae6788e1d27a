#include "host/lib/math/PointTree.h"

#include "host/core/ThreadPool.h"

#include <algorithm>

namespace Kestrion
{
namespace
{
// Points per leaf: larger leaves mean fewer cells to step through and more points read side by
// side in each.
constexpr std::int32_t leafSize = 16;
// The lower cells are built side by side in pieces of at least this many points, a few per thread.
constexpr std::int32_t smallestPiece = 1024;
constexpr std::int32_t piecesPerThread = 4;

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

/// A subtree left to be built side by side with the others: its entries (in `from`, with `to` as
/// scratch), its box, and the cell whose child it becomes.
struct Piece
{
	Entry* from;
	Entry* to;
	std::int32_t first;
	std::int32_t last;
	Box box;
	std::int32_t parent;
	bool second;
};

class Builder
{
public:
	explicit Builder(PointTree& tree)
		: m_tree(tree)
	{
	}

	/// Builds the subtree of the entries [first, last) of `from` into `cells` (`to` is scratch of
	/// the same length) and writes its leaves' points; returns its place in `cells`. With
	/// `pieces`, subtrees of at most `pieceSize` points are left there instead, their places in
	/// `cells` to be filled in.
	std::int32_t divide(std::vector<PointTree::Cell>& cells, Entry* from, Entry* to, std::int32_t first, std::int32_t last, const Box& box,
						std::vector<Piece>* pieces, std::int32_t pieceSize);

private:
	PointTree& m_tree;
};

std::int32_t Builder::divide(std::vector<PointTree::Cell>& cells, Entry* from, Entry* to, std::int32_t first, std::int32_t last, const Box& box,
							 std::vector<Piece>* pieces, std::int32_t pieceSize)
{
	const auto place = static_cast<std::int32_t>(cells.size());
	cells.emplace_back();
	if (last - first <= leafSize)
	{
		PointTree::Cell leaf;
		leaf.first = first;
		leaf.second = last;
		for (std::int32_t i = first; i < last; ++i)
		{
			const auto at = static_cast<size_t>(i);
			m_tree.x[at] = from[i].c[0];
			m_tree.y[at] = from[i].c[1];
			m_tree.z[at] = from[i].c[2];
			m_tree.original[at] = from[i].original;
		}
		cells[static_cast<size_t>(place)] = leaf;
		return place;
	}
	// Split the widest side of the points' box in the middle: points below go first, points above
	// second, and points on the plane fill up whichever side has fewer, so that equal coordinates
	// (duplicates, grids) still halve the cell.
	int axis = 0;
	for (int a = 1; a < 3; ++a)
		if (box.high[a] - box.low[a] > box.high[axis] - box.low[axis])
			axis = a;
	const double cut = std::min(box.high[axis], std::max(box.low[axis], 0.5 * (box.low[axis] + box.high[axis])));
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
	const Box lowBox = boxOf(to, first, split);
	const Box highBox = boxOf(to, split, last);
	PointTree::Cell inner;
	inner.axis = axis;
	inner.low = lowBox.high[axis];
	inner.high = highBox.low[axis];
	const auto child = [&](std::int32_t begin, std::int32_t end, const Box& childBox, bool second) {
		if (pieces && end - begin <= pieceSize)
		{
			pieces->push_back({to, from, begin, end, childBox, place, second});
			return std::int32_t(-1);
		}
		return divide(cells, to, from, begin, end, childBox, pieces, pieceSize);
	};
	inner.first = child(first, split, lowBox, false);
	inner.second = child(split, last, highBox, true);
	cells[static_cast<size_t>(place)] = inner;
	return place;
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
	cells.reserve(static_cast<size_t>(4 * count / leafSize + 2));
	Builder builder(*this);
	const std::int32_t pieceSize = std::max(smallestPiece, count / std::max(1, threads * piecesPerThread));
	if (threads <= 1 || count <= pieceSize)
	{
		builder.divide(cells, entries.data(), scratch.data(), 0, count, box, nullptr, 0);
		return;
	}
	// The top cells one after the other, then the pieces below them side by side, each into cells
	// of its own that are then put after the others. Each leaf writes its own points.
	std::vector<Piece> pieces;
	builder.divide(cells, entries.data(), scratch.data(), 0, count, box, &pieces, pieceSize);
	std::vector<std::vector<Cell>> pieceCells(pieces.size());
	Threading::ThreadPool::global().parallelPieces(static_cast<std::int64_t>(pieces.size()), 1, threads, [&](std::int64_t begin, std::int64_t end) {
		for (std::int64_t k = begin; k < end; ++k)
		{
			const Piece& piece = pieces[static_cast<size_t>(k)];
			builder.divide(pieceCells[static_cast<size_t>(k)], piece.from, piece.to, piece.first, piece.last, piece.box, nullptr, 0);
		}
	});
	for (size_t k = 0; k < pieces.size(); ++k)
	{
		const auto offset = static_cast<std::int32_t>(cells.size());
		for (Cell cell : pieceCells[k])
		{
			if (cell.axis >= 0)
			{
				cell.first += offset;
				cell.second += offset;
			}
			cells.push_back(cell);
		}
		Cell& parent = cells[static_cast<size_t>(pieces[k].parent)];
		(pieces[k].second ? parent.second : parent.first) = offset;
	}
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
