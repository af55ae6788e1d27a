#include "anatomy/registration/icp/AbstractMulticlassICP.h"

#include "anatomy/registration/icp/SafeguardedExtrapolation.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/ThreadPool.h"
#include "host/lib/math/NearestNeighborSearch.h"
#include "host/lib/mesh/AffineMap.h"

#include <Eigen/LU>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <type_traits>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
namespace
{
constexpr double convergenceLimit = 0.01;
// While a run extrapolates, its stop asks the plain step for a hundredth of that.
constexpr double settledChange = 0.0001;
constexpr std::int64_t parallelSetup = 2048;

bool isGlobal(const Eigen::Matrix4d&)
{
	return true;
}

bool isGlobal(const std::vector<Eigen::Matrix4d>&)
{
	return false;
}

Eigen::Matrix4d transformOf(const Eigen::Matrix4d& T, size_t)
{
	return T;
}

Eigen::Matrix4d transformOf(const std::vector<Eigen::Matrix4d>& T, size_t set)
{
	return set < T.size() ? T[set] : Eigen::Matrix4d::Identity();
}

double change(const Eigen::Matrix4d& next, const Eigen::Matrix4d& current)
{
	return (next - current).norm();
}

// A list of another length has not settled.
double change(const std::vector<Eigen::Matrix4d>& next, const std::vector<Eigen::Matrix4d>& current)
{
	if (next.size() != current.size())
		return std::numeric_limits<double>::max();
	double largest = 0.0;
	for (size_t k = 0; k < next.size(); ++k)
		largest = std::max(largest, (next[k] - current[k]).norm());
	return largest;
}

template <int N>
Eigen::Matrix4d startTransform(const AffineLinearFit<N>&)
{
	return Eigen::Matrix4d::Identity();
}

template <int N>
std::vector<Eigen::Matrix4d> startTransform(const PerObjectAffineLinearFit<N>& fit)
{
	return std::vector<Eigen::Matrix4d>(static_cast<size_t>(std::max(fit.objectCount(), 0)), Eigen::Matrix4d::Identity());
}

// A transform whose inverse is not finite flattens the points it maps (a scale of 0 sends them
// all to one place): no registration, and the inverse queries of a step cannot be made.
bool invertible(const Eigen::Matrix4d& T)
{
	return T.inverse().allFinite();
}

bool invertible(const std::vector<Eigen::Matrix4d>& T)
{
	return std::all_of(T.begin(), T.end(), [](const Eigen::Matrix4d& m) { return invertible(m); });
}

void prepareOutput(Eigen::Matrix4d& out)
{
	out.setIdentity();
}

// The per-object fit gives the list one entry per set; clearing keeps its storage.
void prepareOutput(std::vector<Eigen::Matrix4d>& out)
{
	out.clear();
}

// h^−1.5 for the number of queries that share one target point, from a table for the counts
// that occur (its address taken once per loop, not behind a guard per pair).
const std::vector<double>& crowdingTable()
{
	static const auto table = [] {
		std::vector<double> values(65);
		for (size_t h = 1; h < values.size(); ++h)
			values[h] = std::pow(static_cast<double>(h), -1.5);
		return values;
	}();
	return table;
}

double crowdingWeight(const std::vector<double>& table, int hits)
{
	return static_cast<size_t>(hits) < table.size() ? table[static_cast<size_t>(hits)] : std::pow(static_cast<double>(hits), -1.5);
}

void mapPoints(const Eigen::Matrix4d& m, const std::vector<Eigen::Vector3d>& in, std::vector<Eigen::Vector3d>& out)
{
	const AffineMap map(m);
	out.resize(in.size());
	const auto n = static_cast<std::int64_t>(in.size());
	Threading::ThreadPool::global().parallelPieces(n, 1024, stepThreads(n), [&](std::int64_t first, std::int64_t last) {
		for (std::int64_t k = first; k < last; ++k)
			out[static_cast<size_t>(k)] = map(in[static_cast<size_t>(k)]);
	});
}

std::vector<Eigen::Matrix4d> asList(const Eigen::Matrix4d& T)
{
	return {T};
}

const std::vector<Eigen::Matrix4d>& asList(const std::vector<Eigen::Matrix4d>& T)
{
	return T;
}

void fromList(const std::vector<Eigen::Matrix4d>& list, Eigen::Matrix4d& T)
{
	T = list.front();
}

void fromList(const std::vector<Eigen::Matrix4d>& list, std::vector<Eigen::Matrix4d>& T)
{
	T = list;
}

// The global fit takes the residuals the loop measured under the start; a per-object fit
// measures each object's own.
template <int N>
bool fitWith(AffineLinearFit<N>& fit, const PairedPointsWithMetadataVector& pairs, const Eigen::Matrix4d& T, const std::vector<PairIndex>& pairList,
			 Eigen::Matrix4d& out, const MeasuredResiduals* measured)
{
	return fit.fit(pairs, T, pairList, out, measured);
}

template <int N>
bool fitWith(PerObjectAffineLinearFit<N>& fit, const PairedPointsWithMetadataVector& pairs, const std::vector<Eigen::Matrix4d>& T,
			 const std::vector<PairIndex>& pairList, std::vector<Eigen::Matrix4d>& out, const MeasuredResiduals*)
{
	return fit.fit(pairs, T, pairList, out);
}

template <int N>
bool robustOf(const AffineLinearFit<N>& fit)
{
	return fit.robust;
}

template <int N>
bool robustOf(const PerObjectAffineLinearFit<N>& fit)
{
	return fit.robust.value();
}

template <int N>
const std::vector<double>& setWeightsOf(const AffineLinearFit<N>& fit)
{
	return fit.weights;
}

template <int N>
const std::vector<double>& setWeightsOf(const PerObjectAffineLinearFit<N>& fit)
{
	return fit.weights.value();
}

template <int N>
constexpr DeformationModel modelOf(const AffineLinearFit<N>&)
{
	return static_cast<DeformationModel>(N);
}

template <int N>
constexpr DeformationModel modelOf(const PerObjectAffineLinearFit<N>&)
{
	return static_cast<DeformationModel>(N);
}

/// Centre and RMS radius of some points.
std::pair<Eigen::Vector3d, double> extentOf(const std::vector<const std::vector<Eigen::Vector3d>*>& sets)
{
	Eigen::Vector3d centre = Eigen::Vector3d::Zero();
	double count = 0.0;
	for (const auto* set : sets)
		for (const Eigen::Vector3d& p : *set)
		{
			centre += p;
			count += 1.0;
		}
	if (count == 0.0)
		return {centre, 1.0};
	centre /= count;
	double sum = 0.0;
	for (const auto* set : sets)
		for (const Eigen::Vector3d& p : *set)
			sum += (p - centre).squaredNorm();
	return {centre, std::sqrt(sum / count)};
}

/// How the transforms of a fit are coded for extrapolation: one centre and extent for a global
/// transform, one per set for a per-object one.
template <class Fit>
std::optional<TransformCoding> codingFor(const Fit& fit, const std::vector<PointsWithMetadata>& moving, const typename Fit::Transform& start)
{
	std::vector<const std::vector<Eigen::Vector3d>*> all;
	for (const auto& set : moving)
		all.push_back(&set.points);
	std::vector<Eigen::Vector3d> centres;
	std::vector<double> lengths;
	if (isGlobal(start))
	{
		const auto [centre, length] = extentOf(all);
		centres.push_back(centre);
		lengths.push_back(length);
	}
	else
	{
		if (asList(start).size() != moving.size())
			return std::nullopt;
		for (const auto* set : all)
		{
			const auto [centre, length] = extentOf({set});
			centres.push_back(centre);
			lengths.push_back(length);
		}
	}
	return TransformCoding(modelOf(fit), std::move(centres), std::move(lengths));
}
}

template <class Fit>
AbstractMulticlassICP<Fit>::AbstractMulticlassICP(Fit& fit, const std::vector<PointsWithMetadata>& fixedSets,
												  std::vector<PointsWithMetadata>& movingSets)
	: m_fit(&fit)
	, m_fixedSets(&fixedSets)
	, m_movingSets(&movingSets)
	, m_pairs(m_sources, m_targets, m_weights)
	, m_transform(startTransform(fit))
{
}

template <class Fit>
AbstractMulticlassICP<Fit>::~AbstractMulticlassICP() = default;

template <class Fit>
bool AbstractMulticlassICP<Fit>::buildSearches()
{
	const ICP::CorrespondenceDirection direction = correspondenceDirection.value();
	const bool ontoFixed = direction == ICP::ProjectOntoFixed || direction == ICP::Symmetric;
	const bool ontoMoving = direction == ICP::ProjectOntoMoving || direction == ICP::Symmetric;
	const size_t n = m_fixedSets->size();

	// A side is indexed when a direction first needs it: a run in one direction never pays for
	// the other side's searches, and a step in another direction still finds them.
	m_fixedSearches.clear();
	m_movingSearches.clear();
	m_fixedQueries.clear();
	m_movingQueries.clear();
	// Matches of an earlier run are no guesses for this one.
	m_nearestFixed.assign(m_movingSets->size(), {});
	m_nearestMoving.assign(n, {});
	// The queries of a side stay as they were copied; only the steps' transforms move them.
	m_fixedTracks.assign(m_movingSets->size(), NearestNeighborSearch::Track(true));
	m_movingTracks.assign(n, NearestNeighborSearch::Track(true));
	m_searchRefused = false;
	const bool indexed = (!ontoFixed || indexSide(true)) && (!ontoMoving || indexSide(false));

	// Room for the most pairs a step can make, so that steps never reallocate.
	m_sources.resize(n);
	m_targets.resize(n);
	m_weights.resize(n);
	size_t largest = 0;
	for (size_t i = 0; i < n; ++i)
	{
		const size_t room = (ontoFixed ? (*m_movingSets)[i].points.size() : 0) + (ontoMoving ? (*m_fixedSets)[i].points.size() : 0);
		m_sources[i].points.reserve(room);
		m_targets[i].points.reserve(room);
		m_weights[i].reserve(room);
		largest = std::max({largest, (*m_fixedSets)[i].points.size(), (*m_movingSets)[i].points.size()});
	}
	m_hits.reserve(largest);
	m_heldSources.assign(n, noSources);
	m_forward.resize(n);
	m_inverse.resize(n);
	m_setResiduals.resize(n);
	m_searchRefused = !indexed;
	return indexed;
}

template <class Fit>
bool AbstractMulticlassICP<Fit>::indexSide(bool fixedSide)
{
	auto& searches = fixedSide ? m_fixedSearches : m_movingSearches;
	bool& refused = fixedSide ? m_fixedRefused : m_movingRefused;
	if (!searches.empty())
		return !refused;
	const std::vector<PointsWithMetadata>& sets = fixedSide ? *m_fixedSets : *m_movingSets;
	// The queries onto this side are the other side's points.
	const std::vector<PointsWithMetadata>& querySets = fixedSide ? *m_movingSets : *m_fixedSets;
	auto& queries = fixedSide ? m_movingQueries : m_fixedQueries;
	const auto n = static_cast<std::int64_t>(sets.size());
	searches.resize(sets.size());
	queries.assign(sets.size(), {});
	std::int64_t total = 0;
	for (const PointsWithMetadata& set : sets)
		total += static_cast<std::int64_t>(set.points.size());
	// Several sets' indices and the spatial orders of their queries are built side by side. A single
	// set's are built one after the other on this thread: its index then spreads its own cells over
	// the pool, where inside a loop of two tasks its pieces would queue for the workers as jobs (at
	// 100k points that took three times as long as a build on one thread).
	std::atomic<bool> indexed{true};
	const int threads = n > 1 && total >= parallelSetup ? Threading::ThreadPool::global().freeThreads(omp_get_max_threads()) : 1;
	Threading::ThreadPool::global().parallelPieces(2 * n, 1, threads, [&](std::int64_t first, std::int64_t last) {
		for (std::int64_t task = first; task < last; ++task)
		{
			const auto i = static_cast<size_t>(task / 2);
			if (task % 2 == 0)
			{
				searches[i] = std::make_unique<NearestNeighborSearch>();
				if (!searches[i]->buildIndex(sets[i].points))
					indexed = false;
			}
			else if (i < querySets.size())
			{
				const std::vector<Eigen::Vector3d>& points = querySets[i].points;
				Queries& q = queries[i];
				const std::vector<int> order = NearestNeighborSearch::spatialOrder(points);
				q.points.resize(points.size());
				q.rank.resize(points.size());
				for (size_t r = 0; r < order.size(); ++r)
				{
					q.points[r] = points[static_cast<size_t>(order[r])];
					q.rank[static_cast<size_t>(order[r])] = static_cast<int>(r);
				}
			}
		}
	});
	refused = !indexed;
	return !refused;
}

template <class Fit>
void AbstractMulticlassICP<Fit>::releaseSources(size_t set, size_t first)
{
	// Pairs written from `first` on overwrite the held sources when they start within them.
	const size_t held = m_heldSources[set];
	if (held != noSources && first < held + (*m_movingSets)[set].points.size())
		m_heldSources[set] = noSources;
}

template <class Fit>
void AbstractMulticlassICP<Fit>::project(size_t set, bool ontoFixed)
{
	// Queries are the points of one side mapped into the other side's frame; pairs are always
	// (moving point, fixed point) in untransformed coordinates.
	const auto& queryPoints = ontoFixed ? (*m_movingSets)[set].points : (*m_fixedSets)[set].points;
	const auto& targetPoints = ontoFixed ? (*m_fixedSets)[set].points : (*m_movingSets)[set].points;
	auto& nearest = ontoFixed ? m_nearestFixed[set] : m_nearestMoving[set];
	auto& track = ontoFixed ? m_fixedTracks[set] : m_movingTracks[set];
	const auto& search = ontoFixed ? m_fixedSearches[set] : m_movingSearches[set];
	const Queries& queries = ontoFixed ? m_movingQueries[set] : m_fixedQueries[set];

	// The queries are mapped as they are searched; the last step's matches start the searches. A
	// query without a neighbour (a non-finite mapped point) makes no pair, and the run is not
	// reported as a success.
	const Eigen::Matrix4d& map = ontoFixed ? m_forward[set] : m_inverse[set];
	if (!search->findNearest(queries.points, nearest, nullptr, nullptr, &map, &track))
		m_searchRefused = true;
	const int* rank = queries.rank.data();

	m_hits.assign(targetPoints.size(), 0);
	const std::vector<double>& table = crowdingTable();
	bool everyQuery = true;
	for (int n : nearest)
		if (n >= 0)
			++m_hits[static_cast<size_t>(n)];
		else
			everyQuery = false;

	auto& sources = m_sources[set].points;
	auto& targets = m_targets[set].points;
	auto& weights = m_weights[set];
	auto& residuals = m_setResiduals[set];
	// The residual of a pair as `measureResiduals` takes it: the moving point under the forward map.
	const AffineMap forward(m_forward[set]);
	const auto count = static_cast<std::int64_t>(nearest.size());
	// The buffers keep their length from step to step (`match` trims them): growing one fills it
	// first, which a step of as many pairs as the last need not pay for.
	const size_t first = m_filled[set];
	const auto growTo = [](auto& buffer, size_t length) {
		if (buffer.size() < length)
			buffer.resize(length);
	};
	if (everyQuery)
	{
		// Every query made a pair: pair k lands at a known place, so the pairs are written side by side.
		const size_t end = first + nearest.size();
		growTo(sources, end);
		growTo(targets, end);
		growTo(weights, end);
		if (m_residualsWithPairs)
			growTo(residuals, end);
		m_filled[set] = end;
		// Onto the fixed side the sources are the queries in their stored order, the same every
		// step: a buffer that already holds them at this place is not written again.
		const bool sourcesHeld = ontoFixed && m_heldSources[set] == first;
		const auto write = [&](auto ontoFixedSide, auto withResiduals, auto withSources) {
			Threading::ThreadPool::global().parallelPieces(count, 1024, stepThreads(count), [&](std::int64_t begin, std::int64_t end) {
				for (std::int64_t k = begin; k < end; ++k)
				{
					const auto q = static_cast<size_t>(k);
					const auto n = static_cast<size_t>(nearest[static_cast<size_t>(rank[q])]);
					const Eigen::Vector3d& source = decltype(ontoFixedSide)::value ? queryPoints[q] : targetPoints[n];
					const Eigen::Vector3d& target = decltype(ontoFixedSide)::value ? targetPoints[n] : queryPoints[q];
					if constexpr (decltype(withSources)::value)
						sources[first + q] = source;
					targets[first + q] = target;
					weights[first + q] = crowdingWeight(table, m_hits[n]);
					if constexpr (decltype(withResiduals)::value)
						residuals[first + q] = (forward(source) - target).norm();
				}
			});
		};
		const auto writeWithResiduals = [&](auto ontoFixedSide, auto withSources) {
			if (m_residualsWithPairs)
				write(ontoFixedSide, std::true_type(), withSources);
			else
				write(ontoFixedSide, std::false_type(), withSources);
		};
		if (!ontoFixed)
			writeWithResiduals(std::false_type(), std::true_type());
		else if (sourcesHeld)
			writeWithResiduals(std::true_type(), std::false_type());
		else
			writeWithResiduals(std::true_type(), std::true_type());
		if (ontoFixed)
			m_heldSources[set] = first;
		else
			releaseSources(set, first);
		return;
	}
	releaseSources(set, first);
	size_t at = first;
	const auto put = [&at](auto& buffer, const auto& value) {
		if (at < buffer.size())
			buffer[at] = value;
		else
			buffer.push_back(value);
	};
	for (size_t k = 0; k < nearest.size(); ++k)
	{
		const int n = nearest[static_cast<size_t>(rank[k])];
		if (n < 0)
			continue;
		const Eigen::Vector3d& query = queryPoints[k];
		const Eigen::Vector3d& match = targetPoints[static_cast<size_t>(n)];
		const Eigen::Vector3d& source = ontoFixed ? query : match;
		const Eigen::Vector3d& target = ontoFixed ? match : query;
		put(sources, source);
		put(targets, target);
		put(weights, crowdingWeight(table, m_hits[static_cast<size_t>(n)]));
		if (m_residualsWithPairs)
			put(residuals, (forward(source) - target).norm());
		++at;
	}
	m_filled[set] = at;
}

template <class Fit>
bool AbstractMulticlassICP<Fit>::match(const Transform& T)
{
	const ICP::CorrespondenceDirection direction = correspondenceDirection.value();
	const bool ontoFixed = direction == ICP::ProjectOntoFixed || direction == ICP::Symmetric;
	const bool ontoMoving = direction == ICP::ProjectOntoMoving || direction == ICP::Symmetric;
	const size_t n = m_fixedSets->size();
	if (m_forward.size() != n)
		buildSearches();
	if ((ontoFixed && !indexSide(true)) || (ontoMoving && !indexSide(false)))
		m_searchRefused = true;
	if (m_searchRefused)
		return false;

	for (size_t i = 0; i < n; ++i)
	{
		m_forward[i] = transformOf(T, i);
		if (i == 0 || !isGlobal(T))
			m_inverse[i] = m_forward[i].inverse();
		else
			m_inverse[i] = m_inverse[0];
	}
	m_filled.assign(n, 0);
	if (ontoFixed)
		for (size_t i = 0; i < n; ++i)
			project(i, true);
	if (ontoMoving)
		for (size_t i = 0; i < n; ++i)
			project(i, false);
	// Trimmed to this step's pairs; residuals are kept only where they were taken with the pairs.
	for (size_t i = 0; i < n; ++i)
	{
		m_sources[i].points.resize(m_filled[i]);
		m_targets[i].points.resize(m_filled[i]);
		m_weights[i].resize(m_filled[i]);
		m_setResiduals[i].resize(m_residualsWithPairs ? m_filled[i] : 0);
	}

	m_pairs.recount();
	// The list follows from the number of pairs in each set alone, which most steps keep.
	bool sameCounts = m_pairListCounts.size() == n;
	m_pairListCounts.resize(n);
	for (size_t i = 0; i < n; ++i)
	{
		sameCounts = sameCounts && m_pairListCounts[i] == m_sources[i].points.size();
		m_pairListCounts[i] = m_sources[i].points.size();
	}
	if (sameCounts && m_pairList.size() == static_cast<size_t>(m_pairs.size()))
		return true;
	m_pairList.clear();
	m_pairList.reserve(static_cast<size_t>(m_pairs.size()));
	for (size_t i = 0; i < n; ++i)
		for (size_t j = 0; j < m_sources[i].points.size(); ++j)
			m_pairList.push_back({static_cast<int>(i), static_cast<int>(j)});
	return true;
}

template <class Fit>
void AbstractMulticlassICP<Fit>::fitInto(const Transform& T, Transform& out, const MeasuredResiduals* measured)
{
	prepareOutput(out);
	m_fitFailed = !fitWith(*m_fit, m_pairs, T, m_pairList, out, measured);
}

template <class Fit>
void AbstractMulticlassICP<Fit>::stepInto(const Transform& T, Transform& out)
{
	if (!match(T))
	{
		// Nothing can be matched: the transform stays.
		out = T;
		return;
	}
	fitInto(T, out, nullptr);
}

template <class Fit>
typename AbstractMulticlassICP<Fit>::Transform AbstractMulticlassICP<Fit>::step(const Transform& T)
{
	Transform out = startTransform(*m_fit);
	stepInto(T, out);
	return out;
}

template <class Fit>
std::vector<double> AbstractMulticlassICP<Fit>::nearestFixedDistances(const Transform& T)
{
	std::vector<double> distances;
	if (!indexSide(true))
		return distances;
	for (size_t s = 0; s < m_movingSets->size() && s < m_fixedSearches.size(); ++s)
	{
		// The moving points as the transform puts them; the last onto-fixed matches start the searches.
		const auto& points = m_movingQueries[s].points;
		const Eigen::Matrix4d map = transformOf(T, s);
		m_fixedSearches[s]->findNearest(points, m_nearestFixed[s], nullptr, nullptr, &map, &m_fixedTracks[s]);
		// Summed from the matches rather than from a list of distances the search would fill.
		const Eigen::Matrix3d linear = map.topLeftCorner<3, 3>();
		const Eigen::Vector3d shift = map.topRightCorner<3, 1>();
		const auto& fixedPoints = (*m_fixedSets)[s].points;
		const std::vector<int>& nearest = m_nearestFixed[s];
		double sum = 0.0;
		for (size_t q = 0; q < points.size(); ++q)
			sum += nearest[q] >= 0 ? (linear * points[q] + shift - fixedPoints[static_cast<size_t>(nearest[q])]).squaredNorm()
								   : std::numeric_limits<double>::infinity();
		distances.push_back(points.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(points.size())));
	}
	return distances;
}

template <class Fit>
void AbstractMulticlassICP<Fit>::measureResiduals()
{
	const auto n = static_cast<std::int64_t>(m_pairList.size());
	// Taken with the pairs: the list runs through the sets in order, each set's pairs in order.
	const auto takenWithPairs = [&] {
		for (size_t set = 0; set < m_setResiduals.size(); ++set)
			if (m_setResiduals[set].size() != m_sources[set].points.size())
				return false;
		return true;
	};
	m_measured = &m_residuals;
	if (m_residualsWithPairs && takenWithPairs())
	{
		// One set's residuals are the list's as they stand: no copy of them is made.
		if (m_setResiduals.size() == 1)
		{
			m_measured = &m_setResiduals.front();
			return;
		}
		m_residuals.resize(static_cast<size_t>(n));
		auto at = m_residuals.begin();
		for (const std::vector<double>& residuals : m_setResiduals)
			at = std::copy(residuals.begin(), residuals.end(), at);
		return;
	}
	m_residuals.resize(static_cast<size_t>(n));
	std::vector<AffineMap> maps;
	maps.reserve(m_forward.size());
	for (const Eigen::Matrix4d& m : m_forward)
		maps.emplace_back(m);
	Threading::ThreadPool::global().parallelPieces(n, 1024, stepThreads(n), [&](std::int64_t first, std::int64_t last) {
		for (std::int64_t k = first; k < last; ++k)
		{
			const PairIndex& pair = m_pairList[static_cast<size_t>(k)];
			const auto [set, c, m, f] = m_pairs.getBothPoints(pair.setIndex, pair.pairIndex);
			m_residuals[static_cast<size_t>(k)] = (maps[static_cast<size_t>(set)](m) - f.get()).norm();
		}
	});
}

template <class Fit>
double AbstractMulticlassICP<Fit>::judgedEnergy(double scale, const Transform* under)
{
	const double inverse = inverseEnergyScale(scale);
	const std::vector<double>& setWeights = setWeightsOf(*m_fit);
	std::vector<AffineMap> maps;
	if (under)
		for (size_t set = 0; set < m_fixedSets->size(); ++set)
			maps.emplace_back(transformOf(*under, set));
	// Fixed chunks added in order: the energy does not depend on the number of threads.
	constexpr std::int64_t chunk = 1024;
	const auto n = static_cast<std::int64_t>(m_pairList.size());
	const std::int64_t chunks = (n + chunk - 1) / chunk;
	m_partialSums.assign(static_cast<size_t>(chunks), 0.0);
	Threading::ThreadPool::global().parallelPieces(chunks, 1, stepThreads(n), [&](std::int64_t first, std::int64_t last) {
		for (std::int64_t c = first; c < last; ++c)
		{
			double sum = 0.0;
			for (std::int64_t k = c * chunk; k < std::min(n, (c + 1) * chunk); ++k)
			{
				const PairIndex& pair = m_pairList[static_cast<size_t>(k)];
				const auto set = static_cast<size_t>(pair.setIndex);
				double r = (*m_measured)[static_cast<size_t>(k)];
				if (under)
				{
					const auto [s, weight, m, f] = m_pairs.getBothPoints(pair.setIndex, pair.pairIndex);
					r = (maps[set](m) - f.get()).norm();
				}
				sum += robustEnergyTerm(set < setWeights.size() ? setWeights[set] : 1.0, r, inverse);
			}
			m_partialSums[static_cast<size_t>(c)] = sum;
		}
	});
	double total = 0.0;
	for (double part : m_partialSums)
		total += part;
	return total;
}

template <class Fit>
MulticlassICPResult AbstractMulticlassICP<Fit>::run()
{
	m_result = MulticlassICPResult();
	m_rejected = 0;
	// T: what the run applies if it ends now (the result of the last accepted step); x: where the
	// next step starts (T itself, or an extrapolation not yet judged). Without extrapolation x is
	// always T: the plain loop.
	const Transform first = startTransform(*m_fit);
	Transform T = first;
	m_transform = T;
	const double limit = maxIterations.value();
	Progress::Task task(m_progress, limit >= 1.0 ? static_cast<int>(std::min(std::ceil(limit), 1e9)) : 0, "Registering point sets (ICP)");
	if (!buildSearches())
	{
		m_result.outcome = MulticlassICPResult::SearchRefused;
		return m_result;
	}
	std::optional<SafeguardedExtrapolation> extrapolation;
	if (m_accelerated)
		if (auto coding = codingFor(*m_fit, *m_movingSets, T))
			extrapolation.emplace(std::move(*coding));
	// Every step of an extrapolating run measures its residuals: they are taken with the pairs.
	struct Flag
	{
		bool& value;
		~Flag() { value = false; }
	} residualsWithPairs{m_residualsWithPairs = extrapolation.has_value()};
	const bool robust = robustOf(*m_fit);
	double robustScaleOfStart = 0.0;
	double firstRobustScale = 0.0;
	Transform x = T;
	bool extrapolated = false;
	// Whether a kept start took the run off the plain loop's path, and the steps since the plain
	// steps last stopped turning back on themselves.
	bool leftPlainPath = false;
	int stalledSteps = 0;
	Transform next = T;
	double previousChange = std::numeric_limits<double>::max();
	for (int i = 0; limit > i; ++i)
	{
		task.setCurrentStep(i);
		if (task.wasCanceled())
		{
			m_result.outcome = MulticlassICPResult::Canceled;
			return m_result;
		}
		const bool matched = match(x);
		m_result.iterations = i + 1;
		if (!matched || m_searchRefused)
		{
			// A query mapped by the inverse of a flattening transform is no point: the search refused it.
			m_result.outcome = invertible(x) ? MulticlassICPResult::SearchRefused : MulticlassICPResult::Collapsed;
			return m_result;
		}
		MeasuredResiduals measured;
		if (extrapolation)
		{
			measureResiduals();
			if (extrapolated && !extrapolation->keep(judgedEnergy(extrapolation->judgeScale(), nullptr)))
			{
				// The extrapolation did worse than the plain step from the last accepted start: that
				// step is taken next. The energy needs only the pairs, so a dropped start costs its
				// matching but no fit.
				++m_rejected;
				x = T;
				extrapolated = false;
				if (m_observer && !m_observer(i + 1, T))
					break;
				continue;
			}
			// The fit's first pass measures the same residuals and scale: it takes these.
			leftPlainPath = leftPlainPath || extrapolated;
			robustScaleOfStart = robust ? robustScale(m_pairList, *m_measured, static_cast<int>(m_fixedSets->size()), m_workspace)
										: std::numeric_limits<double>::infinity();
			extrapolation->noteRobustScale(robustScaleOfStart);
			if (!(firstRobustScale > 0.0))
				firstRobustScale = robustScaleOfStart;
			measured = {m_measured, robustScaleOfStart};
		}
		fitInto(x, next, extrapolation && robust ? &measured : nullptr);
		if (m_fitFailed)
			break;
		const bool goOn = !m_observer || m_observer(i + 1, next);
		// The plain step from this start (for the plain loop, the change from the last step). An
		// extrapolating run settles further while its steps still shrink: in a slow stretch of the
		// path the steps are small while many remain, and its answer is where the plain loop ends.
		const double difference = change(next, x);
		m_result.lastChange = difference;
		const double stopBelow = extrapolation && !extrapolation->stalled() ? settledChange : convergenceLimit;
		const bool settled = m_stopWhenConverged && difference < stopBelow && previousChange < stopBelow;
		// Two matchings taking turns above the plain stop, met off the plain loop's path, where the
		// plain loop may never go; or a stop off that path where the pairs have not closed in, which
		// may be a dent in the energy that the plain loop's slow slide passes by: the rest of the
		// run is the plain loop from the start, which ends where the plain loop ends.
		stalledSteps = extrapolation && extrapolation->stalled() ? stalledSteps + 1 : 0;
		const bool cycle = !settled && stalledSteps >= SafeguardedExtrapolation::stallSteps;
		const bool openStop = settled && robust && !(robustScaleOfStart < SafeguardedExtrapolation::closedIn * firstRobustScale);
		if (extrapolation && leftPlainPath && (cycle || openStop) && goOn)
		{
			Log::log(Log::Info, "", openStop ? "ICP: the extrapolated steps stopped where the pairs had not closed in; the plain loop takes over from the start."
											 : "ICP: the extrapolated steps ended in a cycle; the plain loop takes over from the start.");
			extrapolation.reset();
			m_residualsWithPairs = false;
			T = first;
			x = first;
			extrapolated = false;
			previousChange = std::numeric_limits<double>::max();
			++m_result.plainRestarts;
			continue;
		}
		if (settled)
		{
			if (Log::admits(Log::Info, ""))
			{
				std::ostringstream text;
				text.imbue(std::locale::classic());
				text << "ICP converged after " << (i + 1) << " iterations." << difference;
				Log::log(Log::Info, "", text.str());
			}
			m_result.converged = true;
			break;
		}
		previousChange = difference;
		const Transform accepted = x;
		T = next;
		x = T;
		extrapolated = false;
		if (!goOn)
			break;
		if (!extrapolation)
			continue;
		const auto start = extrapolation->propose(asList(accepted), asList(T), robustScaleOfStart,
												  [&] { return judgedEnergy(extrapolation->judgeScale(), &T); });
		if (start)
		{
			fromList(*start, x);
			extrapolated = true;
		}
	}
	task.setCurrentStep(task.steps());
	if (!invertible(T))
	{
		m_result.outcome = MulticlassICPResult::Collapsed;
		return m_result;
	}

	// Measured before the points move: a fixed side indexed only now takes the moving points as
	// they are as its queries, and maps them by T itself.
	m_result.finalDistances = nearestFixedDistances(T);
	for (size_t s = 0; s < m_movingSets->size(); ++s)
	{
		auto& points = (*m_movingSets)[s].points;
		mapPoints(transformOf(T, s), points, points);
	}
	m_transform = T;
	// The moving points have moved: a later step orders and indexes them afresh.
	m_forward.clear();
	return m_result;
}

template class AbstractMulticlassICP<AffineLinearFit<Translation>>;
template class AbstractMulticlassICP<AffineLinearFit<Rigid>>;
template class AbstractMulticlassICP<AffineLinearFit<RigidScaling>>;
template class AbstractMulticlassICP<AffineLinearFit<VolumePreserving>>;
template class AbstractMulticlassICP<AffineLinearFit<FullAffine>>;
template class AbstractMulticlassICP<PerObjectAffineLinearFit<Translation>>;
template class AbstractMulticlassICP<PerObjectAffineLinearFit<Rigid>>;
template class AbstractMulticlassICP<PerObjectAffineLinearFit<RigidScaling>>;
template class AbstractMulticlassICP<PerObjectAffineLinearFit<VolumePreserving>>;
template class AbstractMulticlassICP<PerObjectAffineLinearFit<FullAffine>>;
}
