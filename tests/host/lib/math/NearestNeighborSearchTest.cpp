#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "host/lib/math/NearestNeighborSearch.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>

using namespace Kestrion;

namespace
{
using Points = std::vector<Eigen::Vector3d>;

/// Indices of the k nearest points ordered by (squared distance, index).
std::vector<int> bruteForce(const Points& points, const Eigen::Vector3d& query, int k)
{
	std::vector<std::pair<double, int>> keys;
	keys.reserve(points.size());
	for (size_t i = 0; i < points.size(); ++i)
		keys.emplace_back((points[i] - query).squaredNorm(), static_cast<int>(i));
	std::partial_sort(keys.begin(), keys.begin() + k, keys.end());
	std::vector<int> order;
	for (int i = 0; i < k; ++i)
		order.push_back(keys[static_cast<size_t>(i)].second);
	return order;
}

/// Integer grid points, each appearing twice at shuffled indices, so that ties are everywhere.
Points duplicatedGrid(int side, std::mt19937& rng)
{
	Points points;
	for (int copy = 0; copy < 2; ++copy)
		for (int x = 0; x < side; ++x)
			for (int y = 0; y < side; ++y)
				for (int z = 0; z < side; ++z)
					points.emplace_back(x, y, z);
	std::shuffle(points.begin(), points.end(), rng);
	return points;
}
}

TEST(NearestNeighborSearch, MatchesBruteForceWithTiesToTheLowestIndex)
{
	std::mt19937 rng(3);
	// Enough points for the tree's lower cells to be built side by side.
	const Points points = duplicatedGrid(17, rng);
	NearestNeighborSearch search;
	ASSERT_TRUE(search.buildIndex(points));
	EXPECT_EQ(search.size(), static_cast<int>(points.size()));

	// Queries on grid points, cell centres and edge midpoints are equidistant from 2 to 16 points;
	// enough of them to take the parallel path.
	std::uniform_int_distribution<int> coordinate(-2, 20);
	Points queries;
	for (int i = 0; i < 2100; ++i)
		queries.emplace_back(0.5 * coordinate(rng), 0.5 * coordinate(rng), 0.5 * coordinate(rng));

	// The spatial query order only changes the speed.
	const std::vector<int> order = NearestNeighborSearch::spatialOrder(queries);
	for (int k : {1, 5})
	{
		std::vector<int> indices;
		std::vector<double> distances;
		ASSERT_TRUE(search.findNearestNeighbors(queries, k, indices, &distances));
		std::vector<int> ordered;
		ASSERT_TRUE(search.findNearestNeighbors(queries, k, ordered, nullptr, &order));
		EXPECT_EQ(ordered, indices);
		ASSERT_EQ(indices.size(), queries.size() * static_cast<size_t>(k));
		for (size_t q = 0; q < queries.size(); ++q)
		{
			const std::vector<int> expected = bruteForce(points, queries[q], k);
			const std::vector<int> actual(indices.begin() + static_cast<long>(q) * k, indices.begin() + static_cast<long>(q + 1) * k);
			ASSERT_EQ(actual, expected) << "query " << queries[q].transpose() << ", k " << k;
			EXPECT_EQ(distances[q * static_cast<size_t>(k)], (points[static_cast<size_t>(expected[0])] - queries[q]).squaredNorm());
		}
	}
}

TEST(NearestNeighborSearch, SpatialOrderVisitsEachOctantOnceWithTiesByIndexAndNonFinitePointsLast)
{
	std::mt19937 rng(11);
	Points points = duplicatedGrid(6, rng);
	const double nan = std::numeric_limits<double>::quiet_NaN();
	for (size_t at : {size_t(0), size_t(17), points.size() / 2})
		points.insert(points.begin() + static_cast<long>(at), Eigen::Vector3d(nan, 1.0, 2.0));

	const std::vector<int> order = NearestNeighborSearch::spatialOrder(points);
	ASSERT_EQ(order.size(), points.size());
	std::vector<int> sorted = order;
	std::sort(sorted.begin(), sorted.end());
	for (size_t i = 0; i < sorted.size(); ++i)
		ASSERT_EQ(sorted[i], static_cast<int>(i));

	// Non-finite points come last, in index order.
	std::vector<int> nonFinite;
	for (size_t i = 0; i < points.size(); ++i)
		if (!points[i].allFinite())
			nonFinite.push_back(static_cast<int>(i));
	EXPECT_EQ(std::vector<int>(order.end() - 3, order.end()), nonFinite);

	// A space-filling order enters each octant of the box once; equal points follow each other,
	// the lower index first.
	int octantChanges = 0;
	for (size_t r = 1; r + 3 < order.size(); ++r)
	{
		const Eigen::Vector3d& a = points[static_cast<size_t>(order[r - 1])];
		const Eigen::Vector3d& b = points[static_cast<size_t>(order[r])];
		const auto octant = [](const Eigen::Vector3d& p) { return (p.x() >= 3) + 2 * (p.y() >= 3) + 4 * (p.z() >= 3); };
		octantChanges += octant(a) != octant(b);
		if (a == b)
		{
			EXPECT_LT(order[r - 1], order[r]);
		}
	}
	EXPECT_EQ(octantChanges, 7);

	// Points spread beyond what a difference of doubles holds: the box's side came out infinite,
	// every code was taken from NaN (undefined) and the order fell back to the indices.
	const Points far = {{1e308, 0, 0}, {-1e308, 0, 0}, {0, 0, 0}, {-5e307, 0, 0}};
	EXPECT_EQ(NearestNeighborSearch::spatialOrder(far), (std::vector<int>{1, 3, 2, 0}));
}

TEST(NearestNeighborSearch, StartingGuessesAndMappedQueriesChangeNothingButTheSpeed)
{
	std::mt19937 rng(5);
	const Points points = duplicatedGrid(9, rng);
	NearestNeighborSearch search;
	ASSERT_TRUE(search.buildIndex(points));
	std::uniform_int_distribution<int> coordinate(-2, 20);
	Points queries;
	for (int i = 0; i < 2100; ++i)
		queries.emplace_back(0.5 * coordinate(rng), 0.5 * coordinate(rng), 0.5 * coordinate(rng));
	std::vector<int> expected;
	std::vector<double> expectedDistances;
	ASSERT_TRUE(search.findNearestNeighbors(queries, 1, expected, &expectedDistances));

	// Guesses that are the answer, a tie of the answer with a higher index, far away, or no index
	// of this search: the lowest index among the nearest wins every time.
	std::uniform_int_distribution<int> anyPoint(0, static_cast<int>(points.size()) - 1);
	std::vector<int> guesses(queries.size());
	for (size_t q = 0; q < queries.size(); ++q)
	{
		switch (q % 4)
		{
		case 0: guesses[q] = expected[q]; break;
		case 1: guesses[q] = anyPoint(rng); break;
		case 2: guesses[q] = static_cast<int>(points.size()) + 3; break;
		default:
			// The other copy of the answer's grid point: as near, later or earlier in the list.
			guesses[q] = static_cast<int>(std::find(points.begin(), points.end(), points[static_cast<size_t>(expected[q])]) - points.begin());
			if (guesses[q] == expected[q])
				guesses[q] = static_cast<int>(std::find(points.rbegin(), points.rend(), points[static_cast<size_t>(expected[q])]).base() - points.begin()) - 1;
		}
	}
	std::vector<int> found = guesses;
	std::vector<double> distances;
	const std::vector<int> order = NearestNeighborSearch::spatialOrder(queries);
	ASSERT_TRUE(search.findNearest(queries, found, &distances, &order));
	EXPECT_EQ(found, expected);
	EXPECT_EQ(distances, expectedDistances);

	// Queries given before a map are searched where the map puts them.
	Eigen::Matrix4d map = Eigen::Matrix4d::Identity();
	map.topRightCorner<3, 1>() = Eigen::Vector3d(1, -2, 0.5);
	Points unmapped = queries;
	for (auto& q : unmapped)
		q -= map.topRightCorner<3, 1>();
	std::vector<int> mapped = guesses;
	ASSERT_TRUE(search.findNearest(unmapped, mapped, nullptr, nullptr, &map));
	EXPECT_EQ(mapped, expected);

	// A non-finite query has no neighbour, whatever its guess.
	std::vector<int> none{expected[0]};
	EXPECT_FALSE(search.findNearest({Eigen::Vector3d(std::nan(""), 0, 0)}, none));
	EXPECT_EQ(none, std::vector<int>{-1});
}

TEST(NearestNeighborSearch, RandomCloudAgreesWithBruteForceWithoutDistances)
{
	std::mt19937 rng(11);
	std::normal_distribution<double> normal(0.0, 10.0);
	Points points(5000);
	for (auto& p : points)
		p = Eigen::Vector3d(normal(rng), normal(rng), 0.1 * normal(rng));
	Points queries(300);
	for (auto& q : queries)
		q = Eigen::Vector3d(normal(rng), normal(rng), normal(rng)) * 2.0;
	NearestNeighborSearch search;
	ASSERT_TRUE(search.buildIndex(points));
	std::vector<int> indices{7, 7, 7};
	ASSERT_TRUE(search.findNearestNeighbors(queries, 1, indices));
	ASSERT_EQ(indices.size(), queries.size());
	for (size_t q = 0; q < queries.size(); ++q)
		EXPECT_EQ(indices[q], bruteForce(points, queries[q], 1)[0]);
}

TEST(NearestNeighborSearch, UnfillableSlotsAndBadInput)
{
	const double inf = std::numeric_limits<double>::infinity();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	Log::ScopedCapture capture(3);
	NearestNeighborSearch search;
	ASSERT_TRUE(search.buildIndex({{0, 0, 0}, {1, 0, 0}}));

	std::vector<int> indices;
	std::vector<double> distances;
	// More neighbours than points, and a NaN query: the slots stay empty and the call says so.
	EXPECT_FALSE(search.findNearestNeighbors({{0.9, 0, 0}, {nan, 0, 0}}, 3, indices, &distances));
	EXPECT_EQ(indices, (std::vector<int>{1, 0, -1, -1, -1, -1}));
	EXPECT_EQ(distances[2], inf);
	EXPECT_EQ(distances[3], inf);
	EXPECT_FALSE(search.findNearestNeighbors({{inf, 0, 0}}, 1, indices));
	EXPECT_EQ(indices, std::vector<int>{-1});
	EXPECT_TRUE(capture.texts().empty());

	EXPECT_FALSE(search.findNearestNeighbors({{0, 0, 0}}, 0, indices));
	const std::vector<int> badOrder{0, 2};
	EXPECT_FALSE(search.findNearestNeighbors({{0, 0, 0}, {1, 0, 0}}, 1, indices, nullptr, &badOrder));
	EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Failed to search nearest neighbours: 0 neighbours asked for",
														 "Failed to search nearest neighbours: the query order does not fit the queries"}));

	// An order that names a query twice (and so leaves another out) is no permutation: refused
	// before anything is written, whatever the search.
	capture.clear();
	const std::vector<int> repeating{1, 1};
	const Points two{{0, 0, 0}, {1, 0, 0}};
	for (int k : {1, 2})
	{
		indices = {7, 7};
		EXPECT_FALSE(search.findNearestNeighbors(two, k, indices, nullptr, &repeating));
		EXPECT_EQ(indices, (std::vector<int>{7, 7}));
	}
	EXPECT_FALSE(search.findNearest(two, indices, nullptr, &repeating));
	EXPECT_EQ(indices, (std::vector<int>{7, 7}));
	EXPECT_EQ(capture.texts(), std::vector<std::string>(3, "Failed to search nearest neighbours: the query order does not fit the queries"));

	// A non-finite point is refused and leaves the search empty.
	capture.clear();
	const Points bad{{0, 0, 0}, {0, nan, 0}};
	EXPECT_FALSE(search.buildIndex(bad));
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to build a nearest-neighbour index: a point has a non-finite coordinate"});
	EXPECT_EQ(search.size(), 0);
	EXPECT_FALSE(search.findNearestNeighbors({{0, 0, 0}}, 1, indices));
	EXPECT_EQ(indices, std::vector<int>{-1});

	const Points none;
	EXPECT_TRUE(search.buildIndex(none));
	EXPECT_FALSE(search.findNearestNeighbors({{0, 0, 0}}, 1, indices));
	EXPECT_TRUE(search.findNearestNeighbors({}, 1, indices));
	EXPECT_TRUE(indices.empty());
}

namespace
{
Eigen::Matrix4d smallMotion(double degrees, const Eigen::Vector3d& shift)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	m.topRightCorner<3, 1>() = shift;
	return m;
}

/// Maps every query and finds its nearest point by brute force, ties to the lowest index.
std::vector<int> bruteForceMapped(const Points& points, const Points& queries, const Eigen::Matrix4d& map)
{
	std::vector<int> out;
	for (const auto& q : queries)
		out.push_back(bruteForce(points, map.topLeftCorner<3, 3>() * q + map.topRightCorner<3, 1>(), 1)[0]);
	return out;
}
}

TEST(NearestNeighborSearch, TrackedQueriesThatSettleKeepTheirMatchesUnsearchedAndExact)
{
	// Two samples of a sphere, the queries moved by a motion that shrinks call by call, as a
	// registration's steps do: the later calls search only the queries that moved out of reach.
	std::mt19937 rng(17);
	std::normal_distribution<double> normal(0.0, 1.0);
	const auto sphere = [&](size_t count) {
		Points points(count);
		for (auto& p : points)
			p = 50.0 * Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized();
		return points;
	};
	const Points points = sphere(3000);
	const Points queries = sphere(2500);
	NearestNeighborSearch search;
	ASSERT_TRUE(search.buildIndex(points));
	std::vector<int> nearest;
	std::vector<double> distances;
	NearestNeighborSearch::Track track;
	// Both kinds of track: one that keeps where each query was searched, and one for queries that
	// stay, which keeps the maps instead.
	for (bool queriesStay : {true, false})
	{
		SCOPED_TRACE(queriesStay ? "queries stay" : "queries may move");
		nearest.clear();
		track = NearestNeighborSearch::Track(queriesStay);
		EXPECT_EQ(track.searched(), -1);
		std::vector<std::int64_t> searched;
		for (int call = 0; call < 12; ++call)
		{
			const double size = std::pow(0.5, call);
			const Eigen::Matrix4d map = smallMotion(2.0 * (1.0 - size), Eigen::Vector3d(1.0, -0.5, 0.25) * (1.0 - size));
			ASSERT_TRUE(search.findNearest(queries, nearest, &distances, nullptr, &map, &track));
			ASSERT_EQ(nearest, bruteForceMapped(points, queries, map)) << "call " << call;
			for (size_t q = 0; q < queries.size(); ++q)
			{
				const Eigen::Vector3d x = map.topLeftCorner<3, 3>() * queries[q] + map.topRightCorner<3, 1>();
				ASSERT_DOUBLE_EQ(distances[q], (points[static_cast<size_t>(nearest[q])] - x).squaredNorm());
			}
			searched.push_back(track.searched());
		}
		EXPECT_EQ(searched.front(), static_cast<std::int64_t>(queries.size()));
		EXPECT_LT(searched.back(), static_cast<std::int64_t>(queries.size()) / 10);
	}

	// A list changed behind the track's back, a rebuilt search and another query count are
	// searched afresh.
	std::vector<int> changed = nearest;
	std::swap(changed[0], changed[1]);
	const Eigen::Matrix4d still = smallMotion(2.0, Eigen::Vector3d(1.0, -0.5, 0.25));
	ASSERT_TRUE(search.findNearest(queries, changed, nullptr, nullptr, &still, &track));
	EXPECT_EQ(changed, bruteForceMapped(points, queries, still));
	NearestNeighborSearch other;
	Points shifted = points;
	std::rotate(shifted.begin(), shifted.begin() + 7, shifted.end());
	ASSERT_TRUE(other.buildIndex(shifted));
	std::vector<int> again = nearest;
	ASSERT_TRUE(other.findNearest(queries, again, nullptr, nullptr, &still, &track));
	EXPECT_EQ(again, bruteForceMapped(shifted, queries, still));
	EXPECT_EQ(track.searched(), static_cast<std::int64_t>(queries.size()));
	const Points fewer(queries.begin(), queries.begin() + 100);
	std::vector<int> some(nearest.begin(), nearest.begin() + 100);
	ASSERT_TRUE(other.findNearest(fewer, some, nullptr, nullptr, &still, &track));
	EXPECT_EQ(some, bruteForceMapped(shifted, fewer, still));
}

TEST(NearestNeighborSearch, TrackedQueriesAmongTiesStayExact)
{
	// Queries on grid points, cell centres and edge midpoints (2 to 8 grid points equally near),
	// then pushed off those ties to alternating sides by ever smaller moves: the nearest point
	// flips every call, and a query that sits between nearly equal points gets no reach that
	// outlasts its next move. Exact ties go to the lowest index.
	std::mt19937 rng(23);
	Points points;
	for (int x = 0; x < 7; ++x)
		for (int y = 0; y < 7; ++y)
			for (int z = 0; z < 7; ++z)
				points.emplace_back(x, y, z);
	std::shuffle(points.begin(), points.end(), rng);
	NearestNeighborSearch search;
	ASSERT_TRUE(search.buildIndex(points));
	std::uniform_int_distribution<int> coordinate(2, 10);
	Points queries;
	for (int i = 0; i < 800; ++i)
		queries.emplace_back(0.5 * coordinate(rng), 0.5 * coordinate(rng), 0.5 * coordinate(rng));
	for (bool queriesStay : {false, true})
	{
		SCOPED_TRACE(queriesStay ? "queries stay" : "queries may move");
		std::vector<int> nearest;
		NearestNeighborSearch::Track track(queriesStay);
		for (int call = 0; call < 12; ++call)
		{
			Eigen::Matrix4d map = Eigen::Matrix4d::Identity();
			if (call > 0)
				map.topRightCorner<3, 1>() = Eigen::Vector3d(1.0, 0.37, 0.11) * 0.01 * std::pow(-0.5, call);
			ASSERT_TRUE(search.findNearest(queries, nearest, nullptr, nullptr, &map, &track));
			ASSERT_EQ(nearest, bruteForceMapped(points, queries, map)) << "call " << call;
		}
	}
}

TEST(NearestNeighborSearch, TrackedQueriesThatStayMatchAFreshSearchUnderRandomMaps)
{
	// Queries that stay, moved by maps that jump back and forth, now far, now a hair; calls without
	// a map (the identity) among them; and more calls than the track keeps maps for, after which
	// it starts afresh.
	std::mt19937 rng(31);
	std::uniform_real_distribution<double> unit(-1.0, 1.0);
	Points points;
	for (int i = 0; i < 1500; ++i)
		points.emplace_back(30.0 * unit(rng), 30.0 * unit(rng), 8.0 * unit(rng));
	NearestNeighborSearch search;
	ASSERT_TRUE(search.buildIndex(points));
	Points queries;
	for (int i = 0; i < 300; ++i)
		queries.emplace_back(32.0 * unit(rng), 32.0 * unit(rng), 9.0 * unit(rng));
	std::vector<int> tracked;
	NearestNeighborSearch::Track track(true);
	std::int64_t kept = 0;
	Eigen::Matrix4d map = Eigen::Matrix4d::Identity();
	for (int call = 0; call < 1100; ++call)
	{
		const int roll = static_cast<int>(rng() % 10);
		const double size = roll == 0 ? 3.0 : roll < 4 ? 1e-3 : 1e-7;
		map = smallMotion(size * unit(rng), size * Eigen::Vector3d(unit(rng), unit(rng), unit(rng))) * map;
		const bool identity = call % 97 == 0;
		if (identity)
			map = Eigen::Matrix4d::Identity();
		ASSERT_TRUE(search.findNearest(queries, tracked, nullptr, nullptr, identity ? nullptr : &map, &track));
		std::vector<int> fresh;
		ASSERT_TRUE(search.findNearest(queries, fresh, nullptr, nullptr, &map));
		ASSERT_EQ(tracked, fresh) << "call " << call;
		kept += static_cast<std::int64_t>(queries.size()) - track.searched();
		if (call == 1024)
		{
			EXPECT_EQ(track.searched(), static_cast<std::int64_t>(queries.size()));
		}
	}
	EXPECT_GT(kept, 30000);
}

TEST(NearestNeighborSearch, TrackedQueriesOnRandomMovesMatchAFreshSearch)
{
	// Every query wanders with a step size of its own, from far below to well above the spacing
	// of the points, and now and then jumps or stands still; the whole list is also carried by a
	// random map. Each call's matches and distances must be those of a search without a track,
	// bit for bit, while the track still skips many searches.
	std::mt19937 rng(41);
	std::uniform_real_distribution<double> unit(-1.0, 1.0);
	std::uniform_real_distribution<double> exponent(-5.0, 0.7);
	Points points;
	for (int i = 0; i < 4000; ++i)
		points.emplace_back(40.0 * unit(rng), 40.0 * unit(rng), 10.0 * unit(rng));
	// A few exact copies, so that ties between distinct indices are met too.
	for (int i = 0; i < 200; ++i)
		points.push_back(points[static_cast<size_t>(i * 7)]);
	NearestNeighborSearch search;
	ASSERT_TRUE(search.buildIndex(points));

	Points queries;
	std::vector<double> stepSize;
	for (int i = 0; i < 3000; ++i)
	{
		queries.emplace_back(45.0 * unit(rng), 45.0 * unit(rng), 12.0 * unit(rng));
		stepSize.push_back(std::pow(10.0, exponent(rng)));
	}
	// Some queries start on indexed points: equal to two of them where copied.
	for (int i = 0; i < 100; ++i)
		queries[static_cast<size_t>(i)] = points[static_cast<size_t>(i * 7)];

	std::vector<int> tracked;
	std::vector<double> trackedDistances;
	NearestNeighborSearch::Track track;
	std::int64_t skipped = 0;
	for (int call = 0; call < 40; ++call)
	{
		for (size_t q = 100; q < queries.size(); ++q)
		{
			const int roll = static_cast<int>(rng() % 20);
			if (roll == 0)
				continue; // stands still
			const double size = roll == 1 ? 20.0 : stepSize[q];
			queries[q] += size * Eigen::Vector3d(unit(rng), unit(rng), unit(rng));
		}
		const Eigen::Matrix4d map = smallMotion(0.3 * unit(rng), 0.05 * Eigen::Vector3d(unit(rng), unit(rng), unit(rng)));
		ASSERT_TRUE(search.findNearest(queries, tracked, &trackedDistances, nullptr, &map, &track));
		std::vector<int> fresh;
		std::vector<double> freshDistances;
		ASSERT_TRUE(search.findNearest(queries, fresh, &freshDistances, nullptr, &map));
		ASSERT_EQ(tracked, fresh) << "call " << call;
		ASSERT_EQ(trackedDistances, freshDistances) << "call " << call;
		if (call % 10 == 0)
		{
			ASSERT_EQ(tracked, bruteForceMapped(points, queries, map)) << "call " << call;
		}
		skipped += static_cast<std::int64_t>(queries.size()) - track.searched();
	}
	EXPECT_GT(skipped, 2000);
}

TEST(NearestNeighborSearch, AQueryWhoseDistancesOverflowStillFindsTheNearestPoint)
{
	// Finite points and queries so far apart that every squared distance is +inf: the single
	// nearest search matched no point, handed out index -1 and reported success, where the search
	// for two neighbours found both. Among such points the lowest index comes first.
	const Points points{{1e300, 0, 0}, {0, 1e300, 0}, {0, 0, -1e300}};
	const Points queries{{-1e300, 0, 0}, {0, -1e300, 1e300}};
	NearestNeighborSearch search;
	ASSERT_TRUE(search.buildIndex(points));
	std::vector<int> nearest;
	std::vector<double> distances;
	EXPECT_TRUE(search.findNearestNeighbors(queries, 1, nearest, &distances));
	EXPECT_EQ(nearest, (std::vector<int>{0, 0}));
	EXPECT_EQ(distances, (std::vector<double>(2, std::numeric_limits<double>::infinity())));
	EXPECT_TRUE(search.findNearestNeighbors(queries, 2, nearest));
	EXPECT_EQ(nearest, (std::vector<int>{0, 1, 0, 1}));
	// Tracked, with the queries moving a little each call (a wider search each time).
	NearestNeighborSearch::Track track;
	nearest.clear();
	for (int call = 0; call < 3; ++call)
	{
		const Eigen::Matrix4d map = smallMotion(0.1 * call, Eigen::Vector3d::Zero());
		EXPECT_TRUE(search.findNearest(queries, nearest, nullptr, nullptr, &map, &track)) << call;
		EXPECT_EQ(nearest, (std::vector<int>{0, 0})) << call;
	}
}

namespace
{
/// A search of two points asked for 2²⁶ neighbours under a cap that holds the indices the caller
/// asked for but not twice as much again.
[[noreturn]] void askForFarMoreNeighboursThanPoints()
{
	// One arena: a request the cap refuses may not be served from another thread's reserve.
	mallopt(M_ARENA_MAX, 1);
	NearestNeighborSearch search;
	search.buildIndex({{0, 0, 0}, {1, 0, 0}});
	constexpr int k = 1 << 26;
	std::vector<int> indices{7};
	std::vector<double> distances{7.0};
	Testing::capAddressSpace(std::uint64_t(384) << 20);
	// Without distances only the indices are needed: the slots no point fills cost no more.
	const bool found = search.findNearestNeighbors({{0.9, 0, 0}}, k, indices);
	const bool filled = !found && indices.size() == size_t(k) && indices[0] == 1 && indices[1] == 0 &&
		std::all_of(indices.begin() + 2, indices.end(), [](int i) { return i == -1; });
	indices.assign(1, 7);
	// With them the outputs do not fit: out of memory, and neither output changed.
	bool ranOut = false;
	try
	{
		search.findNearestNeighbors({{0.9, 0, 0}}, k, indices, &distances);
	}
	catch (const std::bad_alloc&)
	{
		ranOut = true;
	}
	const bool kept = indices == std::vector<int>{7} && distances == std::vector<double>{7.0};
	_exit(filled && ranOut && kept ? 0 : 1);
}
}

TEST(NearestNeighborSearchDeathTest, FarMoreNeighboursThanPointsCostOnlyTheirOutputs)
{
	// Each search thread kept room for k distances: 512 MB here, asked for inside the threads'
	// region, where running out of memory ends the process.
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(askForFarMoreNeighboursThanPoints(), ::testing::ExitedWithCode(0), "");
}

TEST(NearestNeighborSearch, ManyCopiesOfAPointGiveTheLowestIndicesFirst)
{
	// Thousands of copies of two points (a cloud whose missing points all sit at one place) among
	// others: the copies share a leaf of the tree, which hands them on in index order.
	std::mt19937 rng(23);
	std::uniform_real_distribution<double> unit(-1.0, 1.0);
	const Eigen::Vector3d a(1, 2, 3);
	const Eigen::Vector3d b(-4, 0, 1);
	Points points(3000, a);
	points.insert(points.end(), 2000, b);
	for (int i = 0; i < 1000; ++i)
		points.emplace_back(8.0 * unit(rng), 8.0 * unit(rng), 8.0 * unit(rng));
	std::shuffle(points.begin(), points.end(), rng);
	NearestNeighborSearch search;
	ASSERT_TRUE(search.buildIndex(points));

	Points queries = {a, b, a + Eigen::Vector3d(0.25, 0, 0), 0.5 * (a + b)};
	for (int i = 0; i < 2100; ++i)
		queries.emplace_back(9.0 * unit(rng), 9.0 * unit(rng), 9.0 * unit(rng));
	for (int k : {1, 5})
	{
		std::vector<int> indices;
		ASSERT_TRUE(search.findNearestNeighbors(queries, k, indices));
		for (size_t q = 0; q < queries.size(); ++q)
			ASSERT_EQ(std::vector<int>(indices.begin() + static_cast<long>(q) * k, indices.begin() + static_cast<long>(q + 1) * k),
					  bruteForce(points, queries[q], k))
				<< "query " << q << ", k " << k;
	}
	// Tracked queries that settle on and about the copies.
	std::vector<int> nearest;
	NearestNeighborSearch::Track track;
	for (int call = 0; call < 12; ++call)
	{
		const Eigen::Matrix4d map = smallMotion(0.1 / (call + 1), Eigen::Vector3d::Constant(0.05 / (call + 1)));
		ASSERT_TRUE(search.findNearest(queries, nearest, nullptr, nullptr, &map, &track));
		if (call % 4 == 3)
		{
			ASSERT_EQ(nearest, bruteForceMapped(points, queries, map)) << "call " << call;
		}
	}
}
