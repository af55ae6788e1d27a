#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Kestrion
{
/// A kd-tree over 3D points for exact nearest-point searches. Each cell splits the longest side of
/// its region of space in the middle (the cut kept within its points' extent), so that cells stay
/// about as wide as long; a leaf's points lie coordinate by coordinate side by side, in leaf order,
/// with their indices in the caller's list. The tree holds copies: the caller's list may change or
/// go after the build.
class PointTree
{
public:
	/// Points per leaf: larger leaves mean fewer cells to step through and more points read side
	/// by side in each. A leaf holds more only where its points are copies of one point.
	static constexpr std::int32_t leafSize = 16;

	struct Cell
	{
		/// Inner cell: the largest coordinate of the first child and the smallest of the second
		/// along the split axis.
		double low = 0.0;
		double high = 0.0;
		/// The split axis; −1 for a leaf.
		std::int32_t axis = -1;
		/// Inner cell: its two children; leaf: its points [first, second) in leaf order.
		std::int32_t first = 0;
		std::int32_t second = 0;
		/// The lowest caller's index among the cell's points: a search that breaks ties by index
		/// passes over a cell at the distance held whose points all come after the one held.
		std::int32_t lowest = 0;
	};

	/// Builds the tree of `points`, which must all be finite and fewer than an int counts; the
	/// cells below the top few are built side by side on up to `threads` threads. The cells are
	/// the same on any number of threads; only their order in `cells` differs.
	void build(const std::vector<Eigen::Vector3d>& points, int threads);

	int size() const { return static_cast<int>(original.size()); }

	/// The squared distance summed coordinate by coordinate, in order, as every distance and cell
	/// bound of the search is: a cell's bound then never exceeds the rounded distance of a point
	/// inside it.
	static double squaredDistance(const double* query, double px, double py, double pz)
	{
		const double dx = query[0] - px;
		const double dy = query[1] - py;
		const double dz = query[2] - pz;
		double sum = dx * dx;
		sum += dy * dy;
		sum += dz * dz;
		return sum;
	}

	/// The squared distances of `query` to the box around all points along each axis, as `search`
	/// starts from.
	void rootBounds(const double* query, double* axisBounds) const;

	/// Offers `result` every point of the subtree of `cell` whose squared distance is at most
	/// `result.limit()` (read afresh as points are offered): `result.offer(distance, index)` with
	/// the caller's index. A cell besides the nearer one at each step is looked into only where
	/// `result.admits(bound, lowest)` holds for the bound of its points' squared distances and
	/// their lowest index. `axisBounds` holds the query's squared distances to the cell's box
	/// along each axis; it is restored on return.
	template <class Result>
	void search(std::int32_t cell, const double* query, double* axisBounds, Result& result) const;

	std::vector<Cell> cells;
	std::vector<double> x;
	std::vector<double> y;
	std::vector<double> z;
	/// The caller's index of each point in leaf order.
	std::vector<int> original;
	Eigen::Vector3d lowCorner = Eigen::Vector3d::Zero();
	Eigen::Vector3d highCorner = Eigen::Vector3d::Zero();
};

template <class Result>
void PointTree::search(std::int32_t at, const double* query, double* axisBounds, Result& result) const
{
	const Cell& cell = cells[static_cast<size_t>(at)];
	if (cell.axis < 0)
	{
		const double* px = x.data();
		const double* py = y.data();
		const double* pz = z.data();
		if (cell.second - cell.first > leafSize)
		{
			// Copies of one point in index order, all at one distance: once one is turned away,
			// so is every later one.
			const double d = squaredDistance(query, px[cell.first], py[cell.first], pz[cell.first]);
			for (std::int32_t i = cell.first; i < cell.second && d <= result.limit() && result.admits(d, original[static_cast<size_t>(i)]); ++i)
				result.offer(d, original[static_cast<size_t>(i)]);
			return;
		}
		for (std::int32_t i = cell.first; i < cell.second; ++i)
		{
			const double d = squaredDistance(query, px[i], py[i], pz[i]);
			if (d <= result.limit())
				result.offer(d, original[static_cast<size_t>(i)]);
		}
		return;
	}
	// The nearer child first, under the cell's bounds; the farther one when the gap to its side of
	// the split admits it. A bound never exceeds a contained point's distance along its axis, so
	// their sum in the order of the point distances never exceeds a contained point's distance.
	const auto axis = static_cast<size_t>(cell.axis);
	const double v = query[axis];
	const double toLow = v - cell.low;
	const double toHigh = v - cell.high;
	const bool firstNearer = toLow + toHigh < 0.0;
	const double gap = firstNearer ? toHigh : toLow;
	const std::int32_t farther = firstNearer ? cell.second : cell.first;
	search(firstNearer ? cell.first : cell.second, query, axisBounds, result);
	const double before = axisBounds[axis];
	axisBounds[axis] = gap * gap;
	if (result.admits(axisBounds[0] + axisBounds[1] + axisBounds[2], cells[static_cast<size_t>(farther)].lowest))
		search(farther, query, axisBounds, result);
	axisBounds[axis] = before;
}
}
