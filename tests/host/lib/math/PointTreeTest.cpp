#include "host/lib/math/PointTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>

using namespace Kestrion;

namespace
{
using Points = std::vector<Eigen::Vector3d>;

/// A cloud with the shapes that strain a split: a flat sheet, a dense cluster, exact duplicates,
/// one far point, and a run of equal coordinates along one axis.
Points awkwardCloud()
{
	std::mt19937 rng(5);
	std::normal_distribution<double> normal(0.0, 10.0);
	Points points;
	for (int i = 0; i < 12000; ++i)
		points.emplace_back(normal(rng), normal(rng), 0.0);
	for (int i = 0; i < 4000; ++i)
		points.emplace_back(50.0 + 1e-3 * normal(rng), 1e-3 * normal(rng), 1e-3 * normal(rng));
	for (int i = 0; i < 3000; ++i)
		points.push_back(points[static_cast<size_t>(i) * 3]);
	for (int i = 0; i < 2000; ++i)
		points.emplace_back(-20.0, normal(rng), normal(rng));
	points.emplace_back(1e6, -1e6, 1e6);
	std::shuffle(points.begin(), points.end(), rng);
	return points;
}

/// Checks the cells under `at` against the points, returns their caller indices, and collects
/// each leaf's indices (sorted) in `leaves`.
std::vector<int> checkSubtree(const PointTree& tree, const Points& points, std::int32_t at, std::set<std::vector<int>>& leaves)
{
	const PointTree::Cell& cell = tree.cells[static_cast<size_t>(at)];
	if (cell.axis < 0)
	{
		EXPECT_LT(cell.first, cell.second);
		// Only copies of one point share a larger leaf.
		if (cell.second - cell.first > PointTree::leafSize)
		{
			for (std::int32_t i = cell.first; i < cell.second; ++i)
				EXPECT_EQ(points[static_cast<size_t>(tree.original[static_cast<size_t>(i)])],
						  points[static_cast<size_t>(tree.original[static_cast<size_t>(cell.first)])]);
		}
		std::vector<int> indices(tree.original.begin() + cell.first, tree.original.begin() + cell.second);
		for (std::int32_t i = cell.first; i < cell.second; ++i)
		{
			const Eigen::Vector3d& p = points[static_cast<size_t>(tree.original[static_cast<size_t>(i)])];
			EXPECT_EQ(tree.x[static_cast<size_t>(i)], p.x());
			EXPECT_EQ(tree.y[static_cast<size_t>(i)], p.y());
			EXPECT_EQ(tree.z[static_cast<size_t>(i)], p.z());
		}
		std::sort(indices.begin(), indices.end());
		EXPECT_EQ(cell.lowest, indices.front());
		leaves.insert(indices);
		return indices;
	}
	const std::vector<int> low = checkSubtree(tree, points, cell.first, leaves);
	const std::vector<int> high = checkSubtree(tree, points, cell.second, leaves);
	// The bounds are the exact extremes of each side along the axis.
	double largest = -std::numeric_limits<double>::infinity();
	for (int i : low)
		largest = std::max(largest, points[static_cast<size_t>(i)][cell.axis]);
	double smallest = std::numeric_limits<double>::infinity();
	for (int i : high)
		smallest = std::min(smallest, points[static_cast<size_t>(i)][cell.axis]);
	EXPECT_EQ(cell.low, largest);
	EXPECT_EQ(cell.high, smallest);
	EXPECT_LE(cell.low, cell.high);
	std::vector<int> all = low;
	all.insert(all.end(), high.begin(), high.end());
	EXPECT_EQ(cell.lowest, *std::min_element(all.begin(), all.end()));
	return all;
}

/// Checks the whole tree: every point in exactly one leaf, exact bounds; returns the leaves.
std::set<std::vector<int>> checkTree(const PointTree& tree, const Points& points)
{
	EXPECT_EQ(tree.size(), static_cast<int>(points.size()));
	std::set<std::vector<int>> leaves;
	std::vector<int> all = checkSubtree(tree, points, 0, leaves);
	std::sort(all.begin(), all.end());
	for (size_t i = 0; i < all.size(); ++i)
		EXPECT_EQ(all[i], static_cast<int>(i));
	EXPECT_EQ(all.size(), points.size());
	return leaves;
}

struct Nearest
{
	double distance = 1e300;
	int index = -1;
	int offers = 0;
	double limit() const { return distance; }
	/// A cell whose bound is the distance held and whose points all have higher indices holds no
	/// better point.
	bool admits(double bound, int lowest) const { return bound < distance || (bound == distance && lowest < index); }
	void offer(double d, int i)
	{
		++offers;
		if (d < distance || (d == distance && i < index))
		{
			distance = d;
			index = i;
		}
	}
};

/// Builds the tree on one and on four threads, checks it, and searches each point: it must find
/// itself (or a copy) at distance 0.
void expectBuiltAndEachPointFound(const Points& points)
{
	for (int threads : {1, 4})
	{
		PointTree tree;
		tree.build(points, threads);
		checkTree(tree, points);
		for (size_t i = 0; i < points.size(); ++i)
		{
			Nearest found;
			double bounds[3];
			tree.rootBounds(points[i].data(), bounds);
			tree.search(0, points[i].data(), bounds, found);
			EXPECT_EQ(found.distance, 0.0) << threads << " threads, point " << i;
		}
	}
}
}

TEST(PointTree, CellsHoldEveryPointOnceWithExactBoundsOnAnyNumberOfThreads)
{
	const Points points = awkwardCloud();
	std::set<std::vector<int>> firstLeaves;
	for (int threads : {1, 2, 6})
	{
		SCOPED_TRACE(testing::Message() << threads << " threads");
		PointTree tree;
		tree.build(points, threads);
		const std::set<std::vector<int>> leaves = checkTree(tree, points);
		// The same leaves whatever the number of threads.
		if (threads == 1)
			firstLeaves = leaves;
		else
			EXPECT_EQ(leaves, firstLeaves);

		// A search from the root finds what a look at every point finds.
		std::mt19937 rng(9);
		std::uniform_int_distribution<size_t> pick(0, points.size() - 1);
		for (int q = 0; q < 200; ++q)
		{
			const Eigen::Vector3d query = points[pick(rng)] + Eigen::Vector3d(0.01 * q, -0.5, 0.25);
			Nearest expected;
			for (size_t i = 0; i < points.size(); ++i)
				expected.offer(PointTree::squaredDistance(query.data(), points[i].x(), points[i].y(), points[i].z()), static_cast<int>(i));
			Nearest found;
			double bounds[3];
			tree.rootBounds(query.data(), bounds);
			tree.search(0, query.data(), bounds, found);
			EXPECT_EQ(found.index, expected.index);
		}
	}
}

TEST(PointTree, EmptyAndSinglePointTrees)
{
	PointTree tree;
	tree.build({}, 4);
	EXPECT_EQ(tree.size(), 0);
	EXPECT_TRUE(tree.cells.empty());
	tree.build({Eigen::Vector3d(1, 2, 3)}, 4);
	ASSERT_EQ(tree.cells.size(), 1u);
	EXPECT_EQ(tree.cells[0].axis, -1);
	EXPECT_EQ(tree.original, std::vector<int>{0});
}

TEST(PointTree, PointsSpreadBeyondWhatADifferenceHolds)
{
	// Finite points whose box is wider than the largest double: its sides came out infinite, no
	// axis was split, and the build recursed until the stack overflowed.
	Points points;
	for (int i = 1; i <= 200; ++i)
		points.emplace_back(i, i % 2 ? 1e308 : -1e308, i % 3 ? -1.5e308 : 1.5e308);
	expectBuiltAndEachPointFound(points);
}

TEST(PointTree, PointsSpreadOverSubnormalDistances)
{
	// A box whose longest side is subnormal: that side, less a hundred-thousandth of itself,
	// rounded back to itself, so no side counted as long, the cell was cut at 0 outside its points,
	// and the build recursed on the same points until the stack overflowed.
	Points points;
	for (int i = 0; i < 40; ++i)
		points.emplace_back(std::ldexp(1.0, -1065 + i % 2), std::ldexp(1.0, -1074) * (i % 5), 0.0);
	expectBuiltAndEachPointFound(points);
}

TEST(PointTree, ASearchAmongManyCopiesOfAPointLooksAtFewOfThem)
{
	// Every copy lies at the distance of the nearest one, so every cell of the copies was looked
	// into: a search took time in proportion to the copies (a cloud whose missing points all sit
	// at the origin), and a search of every point of such a cloud took the square of it.
	Points points(100000, Eigen::Vector3d(1, 2, 3));
	for (int i = 0; i < 1000; ++i)
		points.emplace_back(i, -i, 0.5 * i);
	std::shuffle(points.begin(), points.end(), std::mt19937(3));
	const int first = static_cast<int>(std::find(points.begin(), points.end(), Eigen::Vector3d(1, 2, 3)) - points.begin());
	for (int threads : {1, 4})
	{
		PointTree tree;
		tree.build(points, threads);
		checkTree(tree, points);
		for (const Eigen::Vector3d& query : {Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(1.5, 2, 3)})
		{
			Nearest found;
			double bounds[3];
			tree.rootBounds(query.data(), bounds);
			tree.search(0, query.data(), bounds, found);
			EXPECT_EQ(found.index, first) << threads << " threads";
			EXPECT_LT(found.offers, 2000) << threads << " threads";
		}
	}
}
