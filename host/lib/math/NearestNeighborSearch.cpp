#include "host/lib/math/NearestNeighborSearch.h"

#include "host/core/Log.h"
#include "host/core/ThreadPool.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.NearestNeighborSearch";
constexpr double infinity = std::numeric_limits<double>::infinity();

// Points per leaf of the tree: larger leaves mean fewer cells to step through and more points
// read side by side in each.
constexpr int leafSize = 16;

// The tree prunes a cell only when its bound is above the worst distance held, and admits a point
// only when it is strictly nearer. Reporting a worst distance a hair above the true one lets points
// at an equal distance (and cells whose rounded bound equals it) reach `addPoint`, which then
// orders them by (distance, index): the lowest index wins a tie wherever the tree put it.
inline double relaxed(double d)
{
	return d * (1.0 + 1e-12) + std::numeric_limits<double>::min();
}

/// The squared distance summed coordinate by coordinate, in order, as every distance and cell
/// bound of the nearest-point search is: a cell's bound then never exceeds the rounded distance of
/// a point inside it.
inline double squaredDistance(const double* query, double x, double y, double z)
{
	const double dx = query[0] - x;
	const double dy = query[1] - y;
	const double dz = query[2] - z;
	double sum = dx * dx;
	sum += dy * dy;
	sum += dz * dz;
	return sum;
}

/// The k nearest points met so far, nearest first, ties to the lowest index.
class KNearest
{
public:
	KNearest(int* indices, double* distances, int k)
		: m_indices(indices)
		, m_distances(distances)
		, m_k(k)
	{
		std::fill(m_indices, m_indices + k, -1);
		std::fill(m_distances, m_distances + k, infinity);
	}
	/// Cells whose bound lies above this cannot hold a point that changes the result.
	double limit() const { return m_count < m_k ? infinity : relaxed(m_distances[m_k - 1]); }
	void offer(double distance, int candidate)
	{
		auto before = [&](int slot) {
			return distance < m_distances[slot] || (distance == m_distances[slot] && candidate < m_indices[slot]);
		};
		if (m_count == m_k && !before(m_k - 1))
			return;
		int slot = m_count < m_k ? m_count++ : m_k - 1;
		while (slot > 0 && before(slot - 1))
		{
			m_distances[slot] = m_distances[slot - 1];
			m_indices[slot] = m_indices[slot - 1];
			--slot;
		}
		m_distances[slot] = distance;
		m_indices[slot] = candidate;
	}

private:
	int* m_indices;
	double* m_distances;
	int m_k;
	int m_count = 0;
};

/// The nearest point met so far, ties to the lowest index.
class Nearest
{
public:
	Nearest() = default;
	Nearest(double distance, int index)
		: m_distance(distance)
		, m_index(index)
		, m_limit(relaxed(distance))
	{
	}
	/// Cells whose bound lies above this cannot hold a point that changes the result.
	double limit() const { return m_limit; }
	void offer(double distance, int index)
	{
		if (distance < m_distance || (distance == m_distance && index < m_index))
		{
			m_distance = distance;
			m_index = index;
			m_limit = relaxed(distance);
		}
	}
	double distance() const { return m_distance; }
	int index() const { return m_index; }

private:
	double m_distance = infinity;
	int m_index = -1;
	double m_limit = infinity;
};

/// The nearest point, searched a slack beyond it so that the nearest other point is known where it
/// lies within the slack: how far the query can move before its nearest point may change.
class NearestWithReach
{
public:
	NearestWithReach(double distance, int index, double slack)
		: m_distance(distance)
		, m_index(index)
		, m_slack(slack)
	{
		updateLimit();
	}
	double limit() const { return m_limit; }
	void offer(double distance, int index)
	{
		if (index == m_index)
			return;
		if (distance < m_distance || (distance == m_distance && index < m_index))
		{
			m_second = std::min(m_second, m_distance);
			m_distance = distance;
			m_index = index;
			updateLimit();
		}
		else
			m_second = std::min(m_second, distance);
	}
	double distance() const { return m_distance; }
	int index() const { return m_index; }
	/// Half the gap between the nearest point and the nearest other one (at least the slack away
	/// where none was met), less `tolerance`: a query that moves less keeps its nearest point.
	double reach(double tolerance) const
	{
		const double nearest = std::sqrt(m_distance);
		const double other = std::min(std::sqrt(m_second), nearest + m_slack);
		return std::max(0.0, 0.5 * (other - nearest) - tolerance);
	}

private:
	void updateLimit()
	{
		const double radius = std::sqrt(m_distance) + m_slack;
		m_limit = relaxed(radius * radius);
	}

	double m_distance;
	int m_index;
	double m_slack;
	double m_second = infinity;
	double m_limit = infinity;
};

/// A tree node of the nearest-point search: nodes in depth-first order, so that a node's first
/// child follows it.
struct Cell
{
	/// Inner node: the largest coordinate of the first child and the smallest of the second along
	/// the split axis.
	double low = 0.0;
	double high = 0.0;
	/// The split axis; −1 for a leaf.
	std::int32_t axis = -1;
	/// Inner node: the second child; leaf: its first point.
	std::int32_t next = 0;
	/// Leaf: one past its last point.
	std::int32_t end = 0;
};

// Below this many queries the threads cost more than they save; a tracked call whose queries
// mostly keep their match is worth threads only from many more.
constexpr std::int64_t parallelQueries = 2048;
constexpr std::int64_t parallelChecks = 8192;
// Pieces of a few hundred queries: a step of 10k queries makes a few pieces per thread, so that a
// thread that starts late or meets the costlier queries does not hold the others up.
constexpr std::int64_t queriesPerPiece = 256;
constexpr std::int64_t shortCall = std::int64_t(1) << 16;
// A tracked call on several threads times the calling thread's own pieces, which tells how long
// the whole call would have taken on that thread alone. Where the threads saved little against
// that (the calling thread's pace suffers too when other processes hold the cores, so the
// estimate is only a hint), a call on one thread is timed, and the calls take the faster way,
// trying the other again every so many calls, since the load changes. A kept query counts as
// this fraction of a search.
constexpr double keptPerSearch = 16.0;
constexpr double littleSaved = 0.6;
constexpr int retryEvery = 16;
// A tracked search looks this many times the query's last move beyond its nearest point, but only
// while that move is small against the distance to it (a settling registration): while queries
// move far, a reach would not last to the next call.
constexpr double slackPerMove = 2.0;
constexpr double slackLimit = 0.25;
// The reach of a tracked query is cut by this much per millimetre of coordinate magnitude, far more
// than the rounding of the distances.
constexpr double roundingTolerance = 1e-9;

// A permutation only: a position met twice would be written by two threads at once.
bool validOrder(const std::vector<int>& order, size_t queries)
{
	bool valid = order.size() == queries;
	std::vector<char> met(valid ? queries : 0, 0);
	for (size_t i = 0; valid && i < order.size(); ++i)
	{
		valid = order[i] >= 0 && static_cast<size_t>(order[i]) < queries && !met[static_cast<size_t>(order[i])];
		if (valid)
			met[static_cast<size_t>(order[i])] = 1;
	}
	if (!valid)
		Log::log(Log::Error, category, "Failed to search nearest neighbours: the query order does not fit the queries");
	return valid;
}

// The indices ordered by their codes, equal codes by index: a stable radix sort of the codes
// (the keys come in index order), a few plain passes where a comparison sort mispredicts.
std::vector<int> sortedByCode(std::vector<std::pair<std::uint64_t, int>>& keys)
{
	constexpr int digitBits = 11;
	constexpr size_t buckets = size_t(1) << digitBits;
	constexpr int passes = (64 + digitBits - 1) / digitBits;
	std::vector<std::array<size_t, buckets>> counts(passes);
	for (auto& c : counts)
		c.fill(0);
	for (const auto& key : keys)
		for (int p = 0; p < passes; ++p)
			++counts[static_cast<size_t>(p)][(key.first >> (p * digitBits)) & (buckets - 1)];
	std::vector<std::pair<std::uint64_t, int>> other(keys.size());
	for (int p = 0; p < passes; ++p)
	{
		auto& count = counts[static_cast<size_t>(p)];
		// A digit all keys share moves nothing.
		if (std::find(count.begin(), count.end(), keys.size()) != count.end())
			continue;
		size_t offset = 0;
		for (size_t& c : count)
			offset += std::exchange(c, offset);
		for (const auto& key : keys)
			other[count[(key.first >> (p * digitBits)) & (buckets - 1)]++] = key;
		keys.swap(other);
	}
	std::vector<int> order(keys.size());
	for (size_t i = 0; i < keys.size(); ++i)
		order[i] = keys[i].second;
	return order;
}

// Spreads the low 21 bits of v so that two zero bits follow each.
std::uint64_t spreadBits(std::uint64_t v)
{
	v &= 0x1fffff;
	v = (v | v << 32) & 0x1f00000000ffff;
	v = (v | v << 16) & 0x1f0000ff0000ff;
	v = (v | v << 8) & 0x100f00f00f00f00f;
	v = (v | v << 4) & 0x10c30c30c30c30c3;
	v = (v | v << 2) & 0x1249249249249249;
	return v;
}
}

struct NearestNeighborSearch::Index
{
	/// The tree: its cells, the leaves' points coordinate by coordinate in leaf order with their
	/// caller indices, where each caller's point is in that order, and the box around all points.
	std::vector<Cell> cells;
	std::vector<double> x;
	std::vector<double> y;
	std::vector<double> z;
	std::vector<int> leafOriginal;
	std::vector<int> leafStored;
	Eigen::Vector3d lowCorner = Eigen::Vector3d::Zero();
	Eigen::Vector3d highCorner = Eigen::Vector3d::Zero();
	/// Tells the tracks of this build from those of others (unique in the process).
	std::uint64_t build = 0;
	/// The largest coordinate magnitude: the rounding of distances is relative to it.
	double magnitude = 0.0;

	/// A point while the tree is built: its coordinates and its index in the caller's list.
	struct Entry
	{
		double c[3];
		int original;
	};
	/// Builds the subtree of the entries [first, last) of `from` (`to` is scratch of the same
	/// length) and writes its leaves' points; returns its place in `cells` and the box around its
	/// points in `low`/`high`.
	std::int32_t divide(Entry* from, Entry* to, std::int32_t first, std::int32_t last, double* low, double* high);
	/// Searches the subtree of `cell` for `query`, whose squared distance to the cell's box along
	/// each axis is in `axisBounds`.
	template <class Result>
	void search(std::int32_t cell, const double* query, double* axisBounds, Result& result) const;
	/// The bounds of the query to the box around all points along each axis.
	void rootBounds(const double* query, double* axisBounds) const;
};

std::int32_t NearestNeighborSearch::Index::divide(Entry* from, Entry* to, std::int32_t first, std::int32_t last, double* low, double* high)
{
	// In locals: the entries' coordinates could alias the caller's box.
	double lx = from[first].c[0], ly = from[first].c[1], lz = from[first].c[2];
	double hx = lx, hy = ly, hz = lz;
	for (std::int32_t i = first + 1; i < last; ++i)
	{
		lx = std::min(lx, from[i].c[0]);
		ly = std::min(ly, from[i].c[1]);
		lz = std::min(lz, from[i].c[2]);
		hx = std::max(hx, from[i].c[0]);
		hy = std::max(hy, from[i].c[1]);
		hz = std::max(hz, from[i].c[2]);
	}
	low[0] = lx;
	low[1] = ly;
	low[2] = lz;
	high[0] = hx;
	high[1] = hy;
	high[2] = hz;
	const auto place = static_cast<std::int32_t>(cells.size());
	cells.emplace_back();
	if (last - first <= leafSize)
	{
		Cell leaf;
		leaf.next = first;
		leaf.end = last;
		for (std::int32_t i = first; i < last; ++i)
		{
			const auto at = static_cast<size_t>(i);
			x[at] = from[i].c[0];
			y[at] = from[i].c[1];
			z[at] = from[i].c[2];
			leafOriginal[at] = from[i].original;
		}
		cells[static_cast<size_t>(place)] = leaf;
		return place;
	}
	// Split the widest side of the points' box in the middle: points below go first, points above
	// second, and points on the plane fill up whichever side has fewer, so that equal coordinates
	// (duplicates, grids) still halve the cell.
	int axis = 0;
	for (int a = 1; a < 3; ++a)
		if (high[a] - low[a] > high[axis] - low[axis])
			axis = a;
	const double cut = std::min(high[axis], std::max(low[axis], 0.5 * (low[axis] + high[axis])));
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
	double childLow[3];
	double childHigh[3];
	Cell inner;
	inner.axis = axis;
	divide(to, from, first, split, childLow, childHigh);
	inner.low = childHigh[axis];
	inner.next = divide(to, from, split, last, childLow, childHigh);
	inner.high = childLow[axis];
	cells[static_cast<size_t>(place)] = inner;
	return place;
}

void NearestNeighborSearch::Index::rootBounds(const double* query, double* axisBounds) const
{
	for (Eigen::Index a = 0; a < 3; ++a)
	{
		const double v = query[a];
		const double gap = v < lowCorner[a] ? lowCorner[a] - v : (v > highCorner[a] ? v - highCorner[a] : 0.0);
		axisBounds[a] = gap * gap;
	}
}

template <class Result>
void NearestNeighborSearch::Index::search(std::int32_t at, const double* query, double* axisBounds, Result& result) const
{
	const Cell& cell = cells[static_cast<size_t>(at)];
	if (cell.axis < 0)
	{
		const double* px = x.data();
		const double* py = y.data();
		const double* pz = z.data();
		for (std::int32_t i = cell.next; i < cell.end; ++i)
		{
			const double d = squaredDistance(query, px[i], py[i], pz[i]);
			if (d <= result.limit())
				result.offer(d, leafOriginal[static_cast<size_t>(i)]);
		}
		return;
	}
	// The nearer child first, under the node's bounds; the farther one when the gap to its side of
	// the split admits it. A bound never exceeds a contained point's distance along its axis, so
	// their sum in the order of the point distances never exceeds a contained point's distance.
	const auto axis = static_cast<size_t>(cell.axis);
	const double v = query[axis];
	const double toLow = v - cell.low;
	const double toHigh = v - cell.high;
	const bool firstNearer = toLow + toHigh < 0.0;
	const double gap = firstNearer ? toHigh : toLow;
	search(firstNearer ? at + 1 : cell.next, query, axisBounds, result);
	const double before = axisBounds[axis];
	axisBounds[axis] = gap * gap;
	if (axisBounds[0] + axisBounds[1] + axisBounds[2] <= result.limit())
		search(firstNearer ? cell.next : at + 1, query, axisBounds, result);
	axisBounds[axis] = before;
}

std::vector<int> NearestNeighborSearch::spatialOrder(const std::vector<Eigen::Vector3d>& points)
{
	Eigen::Vector3d low = Eigen::Vector3d::Constant(infinity);
	Eigen::Vector3d high = -low;
	for (const auto& p : points)
		if (p.allFinite())
		{
			low = low.cwiseMin(p);
			high = high.cwiseMax(p);
		}
	const Eigen::Vector3d scale = ((high - low).array() > 0.0).select(2097151.0 / (high - low).array(), 0.0);
	std::vector<std::pair<std::uint64_t, int>> keys(points.size());
	for (size_t i = 0; i < points.size(); ++i)
	{
		const Eigen::Vector3d& p = points[i];
		std::uint64_t code = std::numeric_limits<std::uint64_t>::max();
		if (p.allFinite())
		{
			const Eigen::Vector3d q = (p - low).cwiseProduct(scale);
			code = spreadBits(static_cast<std::uint64_t>(q.x())) | spreadBits(static_cast<std::uint64_t>(q.y())) << 1 |
				   spreadBits(static_cast<std::uint64_t>(q.z())) << 2;
		}
		keys[i] = {code, static_cast<int>(i)};
	}
	return sortedByCode(keys);
}

NearestNeighborSearch::NearestNeighborSearch()
	: m_index(std::make_unique<Index>())
{
}

NearestNeighborSearch::~NearestNeighborSearch() = default;

bool NearestNeighborSearch::buildIndex(const std::vector<Eigen::Vector3d>& points)
{
	m_index = std::make_unique<Index>();
	if (points.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
	{
		Log::logf(Log::Error, category, "Failed to build a nearest-neighbour index: {} points are more than it can hold", points.size());
		return false;
	}
	for (const auto& p : points)
		if (!p.allFinite())
		{
			Log::log(Log::Error, category, "Failed to build a nearest-neighbour index: a point has a non-finite coordinate");
			return false;
		}
	if (points.empty())
		return true;
	Index& index = *m_index;
	const auto count = static_cast<std::int32_t>(points.size());
	std::vector<Index::Entry> entries(points.size());
	std::vector<Index::Entry> scratch(points.size());
	for (std::int32_t i = 0; i < count; ++i)
	{
		const Eigen::Vector3d& p = points[static_cast<size_t>(i)];
		entries[static_cast<size_t>(i)] = {{p.x(), p.y(), p.z()}, i};
		index.magnitude = std::max(index.magnitude, p.cwiseAbs().maxCoeff());
	}
	index.x.resize(points.size());
	index.y.resize(points.size());
	index.z.resize(points.size());
	index.leafOriginal.resize(points.size());
	index.cells.reserve(2 * points.size() / leafSize + 2);
	index.divide(entries.data(), scratch.data(), 0, count, index.lowCorner.data(), index.highCorner.data());
	index.leafStored.resize(points.size());
	for (size_t s = 0; s < index.leafOriginal.size(); ++s)
		index.leafStored[static_cast<size_t>(index.leafOriginal[s])] = static_cast<int>(s);
	static std::atomic<std::uint64_t> builds{0};
	index.build = ++builds;
	return true;
}

int NearestNeighborSearch::size() const
{
	return static_cast<int>(m_index->leafOriginal.size());
}

bool NearestNeighborSearch::findNearest(const std::vector<Eigen::Vector3d>& queries, std::vector<int>& nearest,
										std::vector<double>* squaredDistances, const std::vector<int>* order, const Eigen::Matrix4d* map,
										Track* track) const
{
	if (order && !validOrder(*order, queries.size()))
		return false;
	const Index& index = *m_index;
	const std::int64_t count = static_cast<std::int64_t>(queries.size());
	nearest.resize(queries.size(), -1);
	if (squaredDistances)
		squaredDistances->resize(queries.size());
	const int indexed = size();
	std::atomic<int> incomplete{0};
	const Eigen::Matrix3d linear = map ? Eigen::Matrix3d(map->topLeftCorner<3, 3>()) : Eigen::Matrix3d::Identity();
	const Eigen::Vector3d shift = map ? Eigen::Vector3d(map->topRightCorner<3, 1>()) : Eigen::Vector3d::Zero();

	if (track && (track->m_build != index.build || track->m_reach.size() != queries.size()))
	{
		*track = Track();
		track->m_build = index.build;
		track->m_searchedAt.assign(queries.size(), Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN()));
		track->m_match.assign(queries.size(), -1);
		track->m_reach.assign(queries.size(), 0.0);
	}
	// While wider searches buy few reaches (queries that jump about), the track pauses.
	const bool tracked = track && indexed > 0 && track->m_pause == 0;
	// The searches of the last call tell how much work this one holds.
	const std::int64_t searches = track && track->m_searched >= 0 ? track->m_searched : count;
	std::atomic<std::int64_t> searched{0};
	std::atomic<std::int64_t> widened{0};
	const double* px = index.x.data();
	const double* py = index.y.data();
	const double* pz = index.z.data();
	const int* leafStored = index.leafStored.data();
	const auto distanceTo = [&](const double* query, int point) {
		const auto s = static_cast<size_t>(leafStored[point]);
		return squaredDistance(query, px[s], py[s], pz[s]);
	};

	// On the host's pool: threads that other processes hold up are not waited for.
	// Calls of a few milliseconds (a registration's steps at some 10k points) take only the threads
	// other processes leave free: a thread that waits for a core holds the whole call up. Longer
	// calls spread their pieces over whatever threads run.
	const bool threaded = searches >= parallelQueries || count >= parallelChecks;
	const int wanted = !threaded ? 1 : count < shortCall ? Threading::ThreadPool::global().freeThreads(omp_get_max_threads()) : omp_get_max_threads();
	int threads = wanted;
	if (track && wanted > 1)
	{
		if (track->m_trySingle)
			threads = 1;
		else if (track->m_singlePace > 0.0 && track->m_threadedPace > track->m_singlePace)
		{
			if (++track->m_sinceRetry < retryEvery)
				threads = 1;
			else
				track->m_sinceRetry = 0;
		}
		track->m_trySingle = false;
	}
	const auto started = std::chrono::steady_clock::now();
	const std::thread::id caller = std::this_thread::get_id();
	double callerSeconds = 0.0;
	double callerWork = 0.0;
	Threading::ThreadPool::global().parallelPieces(count, queriesPerPiece, threads, [&](std::int64_t first, std::int64_t last) {
		const bool onCaller = threads > 1 && std::this_thread::get_id() == caller;
		const auto pieceStarted = onCaller ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
		// Queries come in a spatial order: the last one's match is a good first guess.
		int previous = -1;
		std::int64_t searchedHere = 0;
		std::int64_t widenedHere = 0;
		for (std::int64_t i = first; i < last; ++i)
		{
			const size_t q = order ? static_cast<size_t>((*order)[static_cast<size_t>(i)]) : static_cast<size_t>(i);
			const Eigen::Vector3d query = map ? Eigen::Vector3d(linear * queries[q] + shift) : queries[q];
			if (indexed == 0 || !query.allFinite())
			{
				++searchedHere;
				nearest[q] = -1;
				if (squaredDistances)
					(*squaredDistances)[q] = infinity;
				if (track)
					track->m_match[q] = -1;
				incomplete.store(1, std::memory_order_relaxed);
				continue;
			}
			const int guess = nearest[q];
			const bool guessed = guess >= 0 && guess < indexed;
			double squaredMove = infinity;
			if (tracked && guessed && track->m_match[q] == guess)
			{
				// Within its reach of where it was searched, the match cannot have changed.
				squaredMove = (query - track->m_searchedAt[q]).squaredNorm();
				const double reach = track->m_reach[q];
				if (squaredMove < reach * reach)
				{
					if (squaredDistances)
						(*squaredDistances)[q] = distanceTo(query.data(), guess);
					previous = guess;
					continue;
				}
			}
			++searchedHere;
			Nearest start;
			if (guessed)
				start.offer(distanceTo(query.data(), guess), guess);
			if (previous >= 0)
				start.offer(distanceTo(query.data(), previous), previous);
			double axisBounds[3];
			index.rootBounds(query.data(), axisBounds);
			// A query that moved little against its distance since its last search will likely
			// move little again: the search looks a few such moves beyond its nearest point.
			const double squaredSlack = slackPerMove * slackPerMove * squaredMove;
			if (tracked && squaredSlack > 0.0 && squaredSlack <= slackLimit * slackLimit * start.distance())
			{
				NearestWithReach result(start.distance(), start.index(), std::sqrt(squaredSlack));
				index.search(0, query.data(), axisBounds, result);
				start = Nearest(result.distance(), result.index());
				track->m_reach[q] = result.reach(roundingTolerance * (1.0 + index.magnitude + query.cwiseAbs().maxCoeff()));
				++widenedHere;
			}
			else
			{
				index.search(0, query.data(), axisBounds, start);
				if (tracked)
					track->m_reach[q] = 0.0;
			}
			nearest[q] = start.index();
			if (squaredDistances)
				(*squaredDistances)[q] = start.distance();
			if (tracked)
			{
				track->m_searchedAt[q] = query;
				track->m_match[q] = start.index();
			}
			else if (track)
				track->m_match[q] = -1;
			previous = start.index();
		}
		searched.fetch_add(searchedHere, std::memory_order_relaxed);
		widened.fetch_add(widenedHere, std::memory_order_relaxed);
		if (onCaller)
		{
			callerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - pieceStarted).count();
			callerWork += static_cast<double>(searchedHere) + static_cast<double>(last - first - searchedHere) / keptPerSearch;
		}
	});
	if (track)
	{
		const std::int64_t kept = count - searched.load();
		if (!tracked)
			--track->m_pause;
		// Fewer queries kept their match than the last call widened searches for: the reaches do
		// not last from call to call, so the track pauses, longer each time in a row.
		else if (track->m_widened > 0 && 2 * kept < track->m_widened)
		{
			track->m_pause = track->m_nextPause;
			track->m_nextPause = std::min(2 * track->m_nextPause, 16);
		}
		else if (track->m_widened > 0)
			track->m_nextPause = 1;
		track->m_searched = searched.load();
		track->m_widened = tracked ? widened.load() : 0;
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
		const double work = static_cast<double>(track->m_searched) + static_cast<double>(kept) / keptPerSearch;
		// A way's pace is the better of its last two calls: one call that a stray process held up
		// does not turn a run's searches to the other way.
		const auto note = [](double& pace, double& last, double now) {
			pace = last > 0.0 ? std::min(last, now) : now;
			last = now;
		};
		if (wanted > 1 && work > 0.0 && seconds > 0.0)
		{
			if (threads > 1)
				note(track->m_threadedPace, track->m_lastThreadedPace, seconds / work);
			else
				note(track->m_singlePace, track->m_lastSinglePace, seconds / work);
			// A share too short for the clock to see tells nothing; one thread is tried after two
			// threaded calls in a row saved little.
			if (threads > 1 && callerWork > 0.0 && callerSeconds > 0.0 && track->m_singlePace == 0.0)
			{
				const bool little = seconds > littleSaved * (callerSeconds / callerWork * work);
				track->m_littleSaved = little ? track->m_littleSaved + 1 : 0;
				track->m_trySingle = track->m_littleSaved >= 2;
			}
		}
	}
	return incomplete.load() == 0;
}

bool NearestNeighborSearch::findNearestNeighbors(const std::vector<Eigen::Vector3d>& queries, int k, std::vector<int>& indices,
												 std::vector<double>* squaredDistances, const std::vector<int>* order) const
{
	if (k < 1)
	{
		Log::logf(Log::Error, category, "Failed to search nearest neighbours: {} neighbours asked for", k);
		return false;
	}
	if (order && !validOrder(*order, queries.size()))
		return false;
	if (k == 1)
	{
		// Without guesses: every entry starts empty.
		indices.assign(queries.size(), -1);
		return findNearest(queries, indices, squaredDistances, order);
	}
	const std::int64_t count = static_cast<std::int64_t>(queries.size());
	const size_t slots = queries.size() * static_cast<size_t>(k);
	indices.resize(slots);
	if (squaredDistances)
		squaredDistances->resize(slots);
	const Index& index = *m_index;
	const bool enoughPoints = k <= size();
	int complete = 1;

#pragma omp parallel reduction(& : complete) if (count >= parallelQueries)
	{
		// Distances are needed for the ordering even when the caller does not want them.
		std::vector<double> scratch(squaredDistances ? 0 : static_cast<size_t>(k));
#pragma omp for schedule(dynamic, 256)
		for (std::int64_t i = 0; i < count; ++i)
		{
			const size_t q = order ? static_cast<size_t>((*order)[static_cast<size_t>(i)]) : static_cast<size_t>(i);
			const size_t first = q * static_cast<size_t>(k);
			double* distances = squaredDistances ? squaredDistances->data() + first : scratch.data();
			KNearest result(indices.data() + first, distances, k);
			const Eigen::Vector3d& query = queries[q];
			const bool finite = query.allFinite();
			if (!index.cells.empty() && finite)
			{
				double axisBounds[3];
				index.rootBounds(query.data(), axisBounds);
				index.search(0, query.data(), axisBounds, result);
			}
			complete &= (finite && enoughPoints) ? 1 : 0;
		}
	}
	return complete != 0;
}
}
