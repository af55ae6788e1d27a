#include "host/lib/math/NearestNeighborSearch.h"

#include "host/core/Log.h"
#include "host/core/ThreadPool.h"
#include "host/lib/math/PointTree.h"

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

// The tree prunes a cell only when its bound is above the worst distance held, and admits a point
// only when it is strictly nearer. Reporting a worst distance a hair above the true one lets points
// at an equal distance (and cells whose rounded bound equals it) reach `offer`, which then
// orders them by (distance, index): the lowest index wins a tie wherever the tree put it.
inline double relaxed(double d)
{
	return d * (1.0 + 1e-12) + std::numeric_limits<double>::min();
}

/// Whether the point `index` at `distance` comes before the best held so far (none: index −1): a
/// point whose squared distance overflows to +inf still comes before none.
inline bool comesBefore(double distance, int index, double bestDistance, int bestIndex)
{
	return distance < bestDistance || (distance == bestDistance && static_cast<unsigned>(index) < static_cast<unsigned>(bestIndex));
}

/// Whether every index from `lowest` on comes after `index`; none does after −1 (none held).
inline bool after(int lowest, int index)
{
	return static_cast<unsigned>(lowest) > static_cast<unsigned>(index);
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
	/// Nor can a cell at the worst distance held or beyond whose points all come after the worst
	/// one held (many copies of one point would otherwise all be looked at).
	bool admits(double bound, int lowest) const
	{
		return bound <= limit() && !(m_count == m_k && bound >= m_distances[m_k - 1] && lowest > m_indices[m_k - 1]);
	}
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
	/// Nor can a cell at the distance held or beyond whose points all come after the one held.
	bool admits(double bound, int lowest) const { return bound <= m_limit && !(bound >= m_distance && after(lowest, m_index)); }
	void offer(double distance, int index)
	{
		if (comesBefore(distance, index, m_distance, m_index))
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
	/// Once another point at the nearest distance is met the reach is none, and only a point that
	/// comes before the nearest one still changes the result.
	bool admits(double bound, int lowest) const
	{
		return bound <= m_limit && !(m_second <= m_distance && bound >= m_distance && after(lowest, m_index));
	}
	void offer(double distance, int index)
	{
		if (index == m_index)
			return;
		if (comesBefore(distance, index, m_distance, m_index))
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

// Below this many queries the threads cost more than they save; a tracked call whose queries
// mostly keep their match is worth threads only from many more.
constexpr std::int64_t parallelQueries = 2048;
// From this many points the lower cells of the tree are built side by side.
constexpr std::int64_t parallelBuild = 8192;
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
// A track of mapped queries keeps the maps of its calls; after this many it starts afresh (one call
// then searches every query), so that no call weighs up a long list of them.
constexpr size_t mapsPerTrack = 1024;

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
	PointTree tree;
	/// Where each caller's point is in the tree's leaf order.
	std::vector<int> leafStored;
	/// Tells the tracks of this build from those of others (unique in the process).
	std::uint64_t build = 0;
	/// The largest coordinate magnitude: the rounding of distances is relative to it.
	double magnitude = 0.0;
};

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
	// In halves, divided rather than scaled: the box may be wider than the largest double, or so
	// thin that its inverse is not finite, and a code from NaN is undefined.
	const Eigen::Vector3d half = 0.5 * high - 0.5 * low;
	std::vector<std::pair<std::uint64_t, int>> keys(points.size());
	for (size_t i = 0; i < points.size(); ++i)
	{
		const Eigen::Vector3d& p = points[i];
		std::uint64_t code = std::numeric_limits<std::uint64_t>::max();
		if (p.allFinite())
		{
			const Eigen::Vector3d q =
				(half.array() > 0.0).select((0.5 * p - 0.5 * low).array() / half.array() * 2097151.0, 0.0).matrix();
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
	for (const auto& p : points)
		index.magnitude = std::max(index.magnitude, p.cwiseAbs().maxCoeff());
	const bool threaded = static_cast<std::int64_t>(points.size()) >= parallelBuild;
	index.tree.build(points, threaded ? Threading::ThreadPool::global().freeThreads(omp_get_max_threads()) : 1);
	index.leafStored.resize(points.size());
	for (size_t s = 0; s < index.tree.original.size(); ++s)
		index.leafStored[static_cast<size_t>(index.tree.original[s])] = static_cast<int>(s);
	static std::atomic<std::uint64_t> builds{0};
	index.build = ++builds;
	return true;
}

int NearestNeighborSearch::size() const
{
	return m_index->tree.size();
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

	const bool mapped = track && track->m_queriesStay;
	if (track && (track->m_build != index.build || track->m_reach.size() != queries.size() || (mapped && track->m_maps.size() >= mapsPerTrack)))
	{
		*track = Track(mapped);
		track->m_build = index.build;
		if (mapped)
			track->m_searchedIn.assign(queries.size(), 0);
		else
			track->m_searchedAt.assign(queries.size(), Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN()));
		track->m_match.assign(queries.size(), -1);
		track->m_reach.assign(queries.size(), 0.0);
	}
	// Where the queries stay, one moved by the difference of this call's map and the one it was
	// searched under, applied to its stored point.
	std::vector<Eigen::Matrix<double, 3, 4>> movesSince;
	std::uint16_t thisCall = 0;
	if (mapped)
	{
		thisCall = static_cast<std::uint16_t>(track->m_maps.size());
		Eigen::Matrix<double, 3, 4> current;
		current << linear, shift;
		track->m_maps.push_back(current);
		movesSince.reserve(track->m_maps.size());
		for (const auto& earlier : track->m_maps)
			movesSince.push_back(track->m_maps.back() - earlier);
	}
	// While wider searches buy few reaches (queries that jump about), the track pauses.
	const bool tracked = track && indexed > 0 && track->m_pause == 0;
	// The searches of the last call tell how much work this one holds.
	const std::int64_t searches = track && track->m_searched >= 0 ? track->m_searched : count;
	std::atomic<std::int64_t> searched{0};
	std::atomic<std::int64_t> widened{0};
	const double* px = index.tree.x.data();
	const double* py = index.tree.y.data();
	const double* pz = index.tree.z.data();
	const int* leafStored = index.leafStored.data();
	const auto distanceTo = [&](const double* query, int point) {
		const auto s = static_cast<size_t>(leafStored[point]);
		return PointTree::squaredDistance(query, px[s], py[s], pz[s]);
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
				if (mapped)
				{
					const Eigen::Matrix<double, 3, 4>& move = movesSince[track->m_searchedIn[q]];
					squaredMove = (move.leftCols<3>() * queries[q] + move.col(3)).squaredNorm();
				}
				else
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
			index.tree.rootBounds(query.data(), axisBounds);
			// A query that moved little against its distance since its last search will likely
			// move little again: the search looks a few such moves beyond its nearest point.
			const double squaredSlack = slackPerMove * slackPerMove * squaredMove;
			if (tracked && squaredSlack > 0.0 && squaredSlack <= slackLimit * slackLimit * start.distance())
			{
				NearestWithReach result(start.distance(), start.index(), std::sqrt(squaredSlack));
				index.tree.search(0, query.data(), axisBounds, result);
				start = Nearest(result.distance(), result.index());
				track->m_reach[q] = result.reach(roundingTolerance * (1.0 + index.magnitude + query.cwiseAbs().maxCoeff()));
				++widenedHere;
			}
			else
			{
				index.tree.search(0, query.data(), axisBounds, start);
				if (tracked)
					track->m_reach[q] = 0.0;
			}
			nearest[q] = start.index();
			if (squaredDistances)
				(*squaredDistances)[q] = start.distance();
			if (tracked)
			{
				if (mapped)
					track->m_searchedIn[q] = thisCall;
				else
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
	// Room for both outputs before either changes: running out of memory leaves them as they were.
	indices.reserve(slots);
	if (squaredDistances)
		squaredDistances->reserve(slots);
	indices.resize(slots);
	if (squaredDistances)
		squaredDistances->resize(slots);
	const Index& index = *m_index;
	// Only the slots that points can fill are searched for; the others are empty whatever k is.
	const int searched = std::min(k, size());
	const bool enoughPoints = k <= size();
	const bool threaded = count >= parallelQueries;
	// Distances are needed for the ordering even when the caller does not want them: room for
	// each thread's, taken here, since running out of memory inside the threads would end the process.
	std::vector<double> scratch(squaredDistances ? 0 : static_cast<size_t>(searched) * static_cast<size_t>(threaded ? omp_get_max_threads() : 1));
	int complete = 1;

#pragma omp parallel reduction(& : complete) if (threaded)
	{
		double* ownScratch = scratch.data() + static_cast<size_t>(searched) * static_cast<size_t>(squaredDistances ? 0 : omp_get_thread_num());
#pragma omp for schedule(dynamic, 256)
		for (std::int64_t i = 0; i < count; ++i)
		{
			const size_t q = order ? static_cast<size_t>((*order)[static_cast<size_t>(i)]) : static_cast<size_t>(i);
			const size_t first = q * static_cast<size_t>(k);
			int* found = indices.data() + first;
			double* distances = squaredDistances ? squaredDistances->data() + first : ownScratch;
			KNearest result(found, distances, searched);
			std::fill(found + searched, found + k, -1);
			if (squaredDistances)
				std::fill(distances + searched, distances + k, infinity);
			const Eigen::Vector3d& query = queries[q];
			const bool finite = query.allFinite();
			if (searched > 0 && finite)
			{
				double axisBounds[3];
				index.tree.rootBounds(query.data(), axisBounds);
				index.tree.search(0, query.data(), axisBounds, result);
			}
			complete &= (finite && enoughPoints) ? 1 : 0;
		}
	}
	return complete != 0;
}
}
