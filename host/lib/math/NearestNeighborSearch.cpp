#include "host/lib/math/NearestNeighborSearch.h"

#include "host/core/Log.h"
#include "host/core/ThreadPool.h"

#include <nanoflann.hpp>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.NearestNeighborSearch";
constexpr double infinity = std::numeric_limits<double>::infinity();

struct PointsAdaptor
{
	const std::vector<Eigen::Vector3d>* points = nullptr;

	size_t kdtree_get_point_count() const { return points ? points->size() : 0; }
	double kdtree_get_pt(std::uint32_t i, size_t dim) const { return (*points)[i][static_cast<Eigen::Index>(dim)]; }
	template <class Box>
	bool kdtree_get_bbox(Box&) const
	{
		return false;
	}
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointsAdaptor, double, std::uint32_t>,
												 PointsAdaptor, 3, std::uint32_t>;

// The tree prunes a cell only when its bound is above the worst distance held, and admits a point
// only when it is strictly nearer. Reporting a worst distance a hair above the true one lets points
// at an equal distance (and cells whose rounded bound equals it) reach `addPoint`, which then
// orders them by (distance, index): the lowest index wins a tie wherever the tree put it.
inline double relaxed(double d)
{
	return d * (1.0 + 1e-12) + std::numeric_limits<double>::min();
}

// The tree holds the points in its own order; results and ties use the caller's indices.
class NearestResult
{
public:
	explicit NearestResult(const int* original)
		: m_original(original)
	{
	}
	/// Starts from a known point: the tree then skips every cell farther away than it.
	NearestResult(const int* original, double distance, int index)
		: m_original(original)
		, m_distance(distance)
		, m_index(index)
	{
	}
	double worstDist() const { return m_distance == infinity ? infinity : relaxed(m_distance); }
	bool full() const { return m_index >= 0; }
	bool addPoint(double distance, std::uint32_t stored)
	{
		if (distance > m_distance)
			return true;
		const int index = m_original[stored];
		if (distance < m_distance || index < m_index)
		{
			m_distance = distance;
			m_index = index;
		}
		return true;
	}
	double distance() const { return m_distance; }
	int index() const { return m_index; }

private:
	const int* m_original;
	double m_distance = infinity;
	int m_index = -1;
};

class KNearestResult
{
public:
	KNearestResult(const int* original, int* indices, double* distances, int k)
		: m_original(original)
		, m_indices(indices)
		, m_distances(distances)
		, m_k(k)
	{
		std::fill(m_indices, m_indices + k, -1);
		std::fill(m_distances, m_distances + k, infinity);
	}
	double worstDist() const { return m_count < m_k ? infinity : relaxed(m_distances[m_k - 1]); }
	bool full() const { return m_count == m_k; }
	bool addPoint(double distance, std::uint32_t stored)
	{
		const int candidate = m_original[stored];
		auto before = [&](int slot) {
			return distance < m_distances[slot] || (distance == m_distances[slot] && candidate < m_indices[slot]);
		};
		if (m_count == m_k && !before(m_k - 1))
			return true;
		int slot = m_count < m_k ? m_count++ : m_k - 1;
		while (slot > 0 && before(slot - 1))
		{
			m_distances[slot] = m_distances[slot - 1];
			m_indices[slot] = m_indices[slot - 1];
			--slot;
		}
		m_distances[slot] = distance;
		m_indices[slot] = candidate;
		return true;
	}

private:
	const int* m_original;
	int* m_indices;
	double* m_distances;
	int m_k;
	int m_count = 0;
};

// Below this many queries the threads cost more than they save.
constexpr std::int64_t parallelQueries = 2048;

bool validOrder(const std::vector<int>& order, size_t queries)
{
	bool valid = order.size() == queries;
	for (size_t i = 0; valid && i < order.size(); ++i)
		valid = order[i] >= 0 && static_cast<size_t>(order[i]) < queries;
	if (!valid)
		Log::log(Log::Error, category, "Failed to search nearest neighbours: the query order does not fit the queries");
	return valid;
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
	std::vector<Eigen::Vector3d> points;
	std::vector<int> original;
	/// Where each caller's index is stored: the inverse of `original`.
	std::vector<int> stored;
	PointsAdaptor adaptor;
	std::unique_ptr<Tree> tree;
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
	std::sort(keys.begin(), keys.end());
	std::vector<int> order(points.size());
	for (size_t i = 0; i < keys.size(); ++i)
		order[i] = keys[i].second;
	return order;
}

NearestNeighborSearch::NearestNeighborSearch()
	: m_index(std::make_unique<Index>())
{
}

NearestNeighborSearch::~NearestNeighborSearch() = default;

bool NearestNeighborSearch::buildIndex(const std::vector<Eigen::Vector3d>& points)
{
	m_index->tree.reset();
	m_index->adaptor.points = nullptr;
	m_index->points.clear();
	m_index->original.clear();
	m_index->stored.clear();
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
	m_index->original = spatialOrder(points);
	m_index->points.reserve(points.size());
	m_index->stored.resize(points.size());
	for (size_t s = 0; s < m_index->original.size(); ++s)
	{
		const int i = m_index->original[s];
		m_index->points.push_back(points[static_cast<size_t>(i)]);
		m_index->stored[static_cast<size_t>(i)] = static_cast<int>(s);
	}
	m_index->adaptor.points = &m_index->points;
	m_index->tree = std::make_unique<Tree>(3, m_index->adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
	return true;
}

int NearestNeighborSearch::size() const
{
	return m_index->tree ? static_cast<int>(m_index->adaptor.points->size()) : 0;
}

bool NearestNeighborSearch::findNearest(const std::vector<Eigen::Vector3d>& queries, std::vector<int>& nearest,
										std::vector<double>* squaredDistances, const std::vector<int>* order, const Eigen::Matrix4d* map) const
{
	if (order && !validOrder(*order, queries.size()))
		return false;
	const std::int64_t count = static_cast<std::int64_t>(queries.size());
	nearest.resize(queries.size(), -1);
	if (squaredDistances)
		squaredDistances->resize(queries.size());
	const Tree* tree = m_index->tree.get();
	const int* original = m_index->original.data();
	const int* stored = m_index->stored.data();
	const Eigen::Vector3d* points = m_index->points.data();
	const int indexed = size();
	std::atomic<int> incomplete{0};
	// An order that repeats a position leaves others out: those read as empty.
	std::vector<char> reached(order ? queries.size() : 0, 0);
	const Eigen::Matrix3d linear = map ? Eigen::Matrix3d(map->topLeftCorner<3, 3>()) : Eigen::Matrix3d::Identity();
	const Eigen::Vector3d shift = map ? Eigen::Vector3d(map->topRightCorner<3, 1>()) : Eigen::Vector3d::Zero();

	// On the host's pool: threads that other processes hold up are not waited for.
	const int threads = count >= parallelQueries ? omp_get_max_threads() : 1;
	Threading::ThreadPool::global().parallelPieces(count, 1024, threads, [&](std::int64_t first, std::int64_t last) {
		for (std::int64_t i = first; i < last; ++i)
		{
			const size_t q = order ? static_cast<size_t>((*order)[static_cast<size_t>(i)]) : static_cast<size_t>(i);
			if (order)
				reached[q] = 1;
			const Eigen::Vector3d query = map ? Eigen::Vector3d(linear * queries[q] + shift) : queries[q];
			const int guess = nearest[q];
			NearestResult result = guess >= 0 && guess < indexed && query.allFinite()
									   ? NearestResult(original, (points[stored[guess]] - query).squaredNorm(), guess)
									   : NearestResult(original);
			if (tree && query.allFinite())
				tree->findNeighbors(result, query.data(), nanoflann::SearchParams());
			const bool found = tree && query.allFinite() && result.full();
			nearest[q] = found ? result.index() : -1;
			if (squaredDistances)
				(*squaredDistances)[q] = found ? result.distance() : infinity;
			if (!found)
				incomplete.store(1, std::memory_order_relaxed);
		}
	});
	bool complete = incomplete.load() == 0;
	if (order)
		for (size_t q = 0; q < reached.size(); ++q)
			if (!reached[q])
			{
				nearest[q] = -1;
				if (squaredDistances)
					(*squaredDistances)[q] = infinity;
				complete = false;
			}
	return complete;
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
	const std::int64_t count = static_cast<std::int64_t>(queries.size());
	const size_t slots = queries.size() * static_cast<size_t>(k);
	indices.resize(slots);
	if (squaredDistances)
		squaredDistances->resize(slots);
	const Tree* tree = m_index->tree.get();
	const int* original = m_index->original.data();
	const bool enoughPoints = k <= size();
	int complete = 1;
	// An order that repeats a position leaves others out: those read as empty.
	if (order)
		std::fill(indices.begin(), indices.end(), -1);

	if (k == 1)
	{
#pragma omp parallel for schedule(dynamic, 512) reduction(& : complete) if (count >= parallelQueries)
		for (std::int64_t i = 0; i < count; ++i)
		{
			const size_t q = order ? static_cast<size_t>((*order)[static_cast<size_t>(i)]) : static_cast<size_t>(i);
			NearestResult result(original);
			const Eigen::Vector3d& query = queries[q];
			if (tree && query.allFinite())
				tree->findNeighbors(result, query.data(), nanoflann::SearchParams());
			const bool found = result.full();
			indices[q] = result.index();
			if (squaredDistances)
				(*squaredDistances)[q] = result.distance();
			complete &= found ? 1 : 0;
		}
		return complete != 0;
	}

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
			KNearestResult result(original, indices.data() + first, distances, k);
			const Eigen::Vector3d& query = queries[q];
			const bool finite = query.allFinite();
			if (tree && finite)
				tree->findNeighbors(result, query.data(), nanoflann::SearchParams());
			complete &= (finite && enoughPoints) ? 1 : 0;
		}
	}
	return complete != 0;
}
}
