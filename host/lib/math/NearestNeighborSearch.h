#pragma once

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Kestrion
{
/// Exact k-nearest-neighbour queries over a fixed list of 3D points (a kd-tree over the caller's
/// list, which is borrowed, not copied). Distances are Euclidean; among points at the same distance
/// the one with the lower index comes first, so results never depend on the tree's layout or on
/// the number of threads. Queries run in parallel; a built search may be queried from several
/// threads at once.
class NearestNeighborSearch
{
public:
	NearestNeighborSearch();
	~NearestNeighborSearch();
	NearestNeighborSearch(const NearestNeighborSearch&) = delete;
	NearestNeighborSearch& operator=(const NearestNeighborSearch&) = delete;

	/// Indexes `points`, which must stay alive and unchanged while the search is used. A point
	/// with a non-finite coordinate (it would corrupt the tree) or more points than an int can
	/// count are refused with an error: the search is then empty. An empty list gives an empty
	/// search and true.
	bool buildIndex(const std::vector<Eigen::Vector3d>& points);
	/// A temporary list would be gone before the first query.
	bool buildIndex(std::vector<Eigen::Vector3d>&& points) = delete;

	/// Number of indexed points.
	int size() const;

	/// For query q, writes the indices of its k nearest indexed points, nearest first, to
	/// `indices[q·k … q·k + k − 1]` (resized to queries × k; storage is reused between calls), and
	/// their squared distances to `squaredDistances` likewise when given. Slots that no point can
	/// fill (k above the indexed count, an empty search, a query with a non-finite coordinate) get
	/// index −1 and distance +∞, and the result is then false. k below 1 is refused with an error
	/// (nothing written, false).
	bool findNearestNeighbors(const std::vector<Eigen::Vector3d>& queries, int k, std::vector<int>& indices,
							  std::vector<double>* squaredDistances = nullptr) const;

private:
	struct Index;
	std::unique_ptr<Index> m_index;
};
}
