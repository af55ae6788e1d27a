#include "host/lib/math/NearestNeighborSearch.h"

#include "host/core/Log.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Kestrion
{
namespace
{
const char* const category = "NearestNeighborSearch";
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

class NearestResult
{
public:
	void reset()
	{
		m_distance = infinity;
		m_index = std::numeric_limits<std::uint32_t>::max();
	}
	double worstDist() const { return m_distance == infinity ? infinity : relaxed(m_distance); }
	bool full() const { return m_distance != infinity; }
	bool addPoint(double distance, std::uint32_t index)
	{
		if (distance < m_distance || (distance == m_distance && index < m_index))
		{
			m_distance = distance;
			m_index = index;
		}
		return true;
	}
	double distance() const { return m_distance; }
	std::uint32_t index() const { return m_index; }

private:
	double m_distance = infinity;
	std::uint32_t m_index = std::numeric_limits<std::uint32_t>::max();
};

class KNearestResult
{
public:
	KNearestResult(int* indices, double* distances, int k)
		: m_indices(indices)
		, m_distances(distances)
		, m_k(k)
	{
		std::fill(m_indices, m_indices + k, -1);
		std::fill(m_distances, m_distances + k, infinity);
	}
	double worstDist() const { return m_count < m_k ? infinity : relaxed(m_distances[m_k - 1]); }
	bool full() const { return m_count == m_k; }
	bool addPoint(double distance, std::uint32_t index)
	{
		const int candidate = static_cast<int>(index);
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
	int* m_indices;
	double* m_distances;
	int m_k;
	int m_count = 0;
};

// Below this many queries the threads cost more than they save.
constexpr std::int64_t parallelQueries = 2048;
}

struct NearestNeighborSearch::Index
{
	PointsAdaptor adaptor;
	std::unique_ptr<Tree> tree;
};

NearestNeighborSearch::NearestNeighborSearch()
	: m_index(std::make_unique<Index>())
{
}

NearestNeighborSearch::~NearestNeighborSearch() = default;

bool NearestNeighborSearch::buildIndex(const std::vector<Eigen::Vector3d>& points)
{
	m_index->tree.reset();
	m_index->adaptor.points = nullptr;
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
	m_index->adaptor.points = &points;
	m_index->tree = std::make_unique<Tree>(3, m_index->adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
	return true;
}

int NearestNeighborSearch::size() const
{
	return m_index->tree ? static_cast<int>(m_index->adaptor.points->size()) : 0;
}

bool NearestNeighborSearch::findNearestNeighbors(const std::vector<Eigen::Vector3d>& queries, int k, std::vector<int>& indices,
												 std::vector<double>* squaredDistances) const
{
	if (k < 1)
	{
		Log::logf(Log::Error, category, "Failed to search nearest neighbours: {} neighbours asked for", k);
		return false;
	}
	const std::int64_t count = static_cast<std::int64_t>(queries.size());
	const size_t slots = queries.size() * static_cast<size_t>(k);
	indices.resize(slots);
	if (squaredDistances)
		squaredDistances->resize(slots);
	const Tree* tree = m_index->tree.get();
	const bool enoughPoints = k <= size();
	int complete = 1;

	if (k == 1)
	{
#pragma omp parallel for schedule(dynamic, 512) reduction(& : complete) if (count >= parallelQueries)
		for (std::int64_t q = 0; q < count; ++q)
		{
			NearestResult result;
			const Eigen::Vector3d& query = queries[static_cast<size_t>(q)];
			if (tree && query.allFinite())
				tree->findNeighbors(result, query.data(), nanoflann::SearchParams());
			const bool found = result.full();
			indices[static_cast<size_t>(q)] = found ? static_cast<int>(result.index()) : -1;
			if (squaredDistances)
				(*squaredDistances)[static_cast<size_t>(q)] = result.distance();
			complete &= found ? 1 : 0;
		}
		return complete != 0;
	}

#pragma omp parallel reduction(& : complete) if (count >= parallelQueries)
	{
		// Distances are needed for the ordering even when the caller does not want them.
		std::vector<double> scratch(squaredDistances ? 0 : static_cast<size_t>(k));
#pragma omp for schedule(dynamic, 256)
		for (std::int64_t q = 0; q < count; ++q)
		{
			const size_t first = static_cast<size_t>(q) * static_cast<size_t>(k);
			double* distances = squaredDistances ? squaredDistances->data() + first : scratch.data();
			KNearestResult result(indices.data() + first, distances, k);
			const Eigen::Vector3d& query = queries[static_cast<size_t>(q)];
			const bool finite = query.allFinite();
			if (tree && finite)
				tree->findNeighbors(result, query.data(), nanoflann::SearchParams());
			complete &= (finite && enoughPoints) ? 1 : 0;
		}
	}
	return complete != 0;
}
}
