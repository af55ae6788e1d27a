#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <vector>

namespace Kestrion
{
/// Exact k-nearest-neighbour queries over a fixed list of 3D points (a kd-tree). Distances are
/// Euclidean; among points at the same distance the one with the lower index comes first, so
/// results never depend on the tree's layout, the query order or the number of threads. Queries
/// run in parallel; a built search may be queried from several threads at once.
///
/// The search keeps its own copy of the points in the order of the tree's leaves, so that points
/// near in space are near in memory; queries sent in a spatial order too (`spatialOrder`) hit the
/// cache far more often on large sets, and each one's match is a close first guess for the next.
class NearestNeighborSearch
{
public:
	NearestNeighborSearch();
	~NearestNeighborSearch();
	NearestNeighborSearch(const NearestNeighborSearch&) = delete;
	NearestNeighborSearch& operator=(const NearestNeighborSearch&) = delete;

	/// Indexes a copy of `points`. A point with a non-finite coordinate (it would corrupt the
	/// tree) or more points than an int can count are refused with an error: the search is then
	/// empty. An empty list gives an empty search and true.
	bool buildIndex(const std::vector<Eigen::Vector3d>& points);

	/// Number of indexed points.
	int size() const;

	/// For query q, writes the indices of its k nearest indexed points, nearest first, to
	/// `indices[q·k … q·k + k − 1]` (resized to queries × k; storage is reused between calls), and
	/// their squared distances to `squaredDistances` likewise when given. Slots that no point can
	/// fill (k above the indexed count, an empty search, a query with a non-finite coordinate) get
	/// index −1 and distance +∞, and the result is then false. k below 1 is refused with an error
	/// (nothing written, false). `order`, when given, is a permutation of the query positions in
	/// which to run them (see `spatialOrder`); it changes nothing but the speed. One that is not a
	/// permutation of the right length is refused with an error (nothing written, false). The
	/// outputs are all a call allocates by k: no memory for them throws `std::bad_alloc` and
	/// leaves both as they were.
	bool findNearestNeighbors(const std::vector<Eigen::Vector3d>& queries, int k, std::vector<int>& indices,
							  std::vector<double>* squaredDistances = nullptr, const std::vector<int>* order = nullptr) const;

	/// What `findNearest` keeps about a list of queries that moves a little from call to call (the
	/// points of an iterative registration): per query, where it was last searched, the match it
	/// found there and how far it may move from there with that match certainly still the nearest.
	/// Starts empty; one filled by another search, another build or another query count starts
	/// afresh.
	class Track
	{
	public:
		Track() = default;
		/// With `queriesStay`, every call passes the same list of queries, moved only by its map:
		/// the track then keeps the maps rather than a copy of every searched point.
		explicit Track(bool queriesStay)
			: m_queriesStay(queriesStay)
		{
		}
		/// Queries searched by the last call; the others kept their match. −1 before any call.
		std::int64_t searched() const { return m_searched; }

	private:
		friend class NearestNeighborSearch;
		/// Where each query was last searched: where the queries stay, the call whose map it was
		/// searched under (its place then follows from its stored point), otherwise the point.
		bool m_queriesStay = false;
		std::vector<std::uint16_t> m_searchedIn;
		std::vector<Eigen::Matrix<double, 3, 4>> m_maps;
		std::vector<Eigen::Vector3d> m_searchedAt;
		std::vector<int> m_match;
		std::vector<double> m_reach;
		std::uint64_t m_build = 0;
		std::int64_t m_searched = -1;
		/// Searches of the last call that looked beyond the nearest point.
		std::int64_t m_widened = 0;
		/// Calls to come that keep no reaches, and how many the next pause lasts.
		int m_pause = 0;
		int m_nextPause = 1;
		/// Seconds per unit of work on several threads and on one, the better of the last two
		/// calls each way (0: none timed yet). One thread is tried when two threaded calls in a row
		/// took long against the calling thread's own pace over all its work (cores held by other
		/// processes); the slower way is tried again every so many calls, since the load changes.
		double m_threadedPace = 0.0;
		double m_singlePace = 0.0;
		double m_lastThreadedPace = 0.0;
		double m_lastSinglePace = 0.0;
		/// Threaded calls in a row that saved little against the calling thread's pace.
		int m_littleSaved = 0;
		bool m_trySingle = false;
		int m_sinceRetry = 0;
	};

	/// The nearest indexed point of every query into `nearest` (resized to the query count), as
	/// `findNearestNeighbors` with k = 1 gives it, ties included. An entry of `nearest` that holds
	/// an index of this search on entry is the query's starting guess: a query that moved a
	/// little since its last search (an iterative registration) finds its match again far
	/// sooner, while a poor guess only costs its own distance. With `map`, query q is the point
	/// map · (queries[q], 1) (an affine map: its last row is not used), so that moved queries need
	/// no list of their own. With `track`, kept by the caller along with `nearest`, a query that
	/// moved less than its reach since its last search keeps its match unsearched, and a search
	/// looks a little beyond the nearest point (more for a query that moved more) to learn how far
	/// the query may move next; the results are those of searching every query. False as for
	/// `findNearestNeighbors`.
	bool findNearest(const std::vector<Eigen::Vector3d>& queries, std::vector<int>& nearest, std::vector<double>* squaredDistances = nullptr,
					 const std::vector<int>* order = nullptr, const Eigen::Matrix4d* map = nullptr, Track* track = nullptr) const;

	/// The positions of `points` sorted along a space-filling (Morton) curve over their box;
	/// non-finite points come last.
	static std::vector<int> spatialOrder(const std::vector<Eigen::Vector3d>& points);

private:
	struct Index;
	std::unique_ptr<Index> m_index;
};
}
