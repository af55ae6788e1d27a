#include "anatomy/registration/icp/AbstractMulticlassICP.h"

#include "host/core/Log.h"
#include "host/lib/math/NearestNeighborSearch.h"
#include "host/lib/mesh/AffineMap.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
namespace
{
constexpr double convergenceLimit = 0.01;
constexpr std::int64_t parallelPoints = 16384;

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

void prepareOutput(Eigen::Matrix4d& out)
{
	out.setIdentity();
}

// The per-object fit gives the list one entry per set; clearing keeps its storage.
void prepareOutput(std::vector<Eigen::Matrix4d>& out)
{
	out.clear();
}

// h^−1.5 for the number of queries that share one target point.
double crowdingWeight(int hits)
{
	static const auto table = [] {
		std::vector<double> values(65);
		for (size_t h = 1; h < values.size(); ++h)
			values[h] = std::pow(static_cast<double>(h), -1.5);
		return values;
	}();
	return static_cast<size_t>(hits) < table.size() ? table[static_cast<size_t>(hits)] : std::pow(static_cast<double>(hits), -1.5);
}

void mapPoints(const Eigen::Matrix4d& m, const std::vector<Eigen::Vector3d>& in, std::vector<Eigen::Vector3d>& out)
{
	const AffineMap map(m);
	out.resize(in.size());
	const auto n = static_cast<std::int64_t>(in.size());
#pragma omp parallel for schedule(static) if (n >= parallelPoints)
	for (std::int64_t k = 0; k < n; ++k)
		out[static_cast<size_t>(k)] = map(in[static_cast<size_t>(k)]);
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
void AbstractMulticlassICP<Fit>::buildSearches()
{
	const ICP::CorrespondenceDirection direction = correspondenceDirection.value();
	const bool ontoFixed = direction == ICP::ProjectOntoFixed || direction == ICP::Symmetric;
	const bool ontoMoving = direction == ICP::ProjectOntoMoving || direction == ICP::Symmetric;
	const size_t n = m_fixedSets->size();

	// Both sides are indexed whatever the direction: the direction may change between runs.
	m_fixedSearches.clear();
	m_movingSearches.clear();
	m_fixedOrder.clear();
	m_movingOrder.clear();
	for (const PointsWithMetadata& set : *m_fixedSets)
	{
		m_fixedSearches.push_back(std::make_unique<NearestNeighborSearch>());
		m_fixedSearches.back()->buildIndex(set.points);
		m_fixedOrder.push_back(ontoMoving ? NearestNeighborSearch::spatialOrder(set.points) : std::vector<int>());
	}
	m_nearestFixed.resize(m_movingSets->size());
	for (const PointsWithMetadata& set : *m_movingSets)
	{
		m_movingSearches.push_back(std::make_unique<NearestNeighborSearch>());
		m_movingSearches.back()->buildIndex(set.points);
		m_movingOrder.push_back(ontoFixed ? NearestNeighborSearch::spatialOrder(set.points) : std::vector<int>());
	}
	m_nearestMoving.resize(n);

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
	m_transformedMoving.assign(n, PointsWithMetadata());
	m_transformedFixed.assign(n, PointsWithMetadata());
	m_forward.resize(n);
	m_inverse.resize(n);
}

template <class Fit>
void AbstractMulticlassICP<Fit>::project(size_t set, bool ontoFixed)
{
	// Queries are the points of one side mapped into the other side's frame; pairs are always
	// (moving point, fixed point) in untransformed coordinates.
	const auto& queryPoints = ontoFixed ? (*m_movingSets)[set].points : (*m_fixedSets)[set].points;
	const auto& targetPoints = ontoFixed ? (*m_fixedSets)[set].points : (*m_movingSets)[set].points;
	auto& transformed = ontoFixed ? m_transformedMoving[set].points : m_transformedFixed[set].points;
	auto& nearest = ontoFixed ? m_nearestFixed[set] : m_nearestMoving[set];
	const auto& search = ontoFixed ? m_fixedSearches[set] : m_movingSearches[set];
	const auto& order = ontoFixed ? m_movingOrder[set] : m_fixedOrder[set];

	mapPoints(ontoFixed ? m_forward[set] : m_inverse[set], queryPoints, transformed);
	// A query without a neighbour (a non-finite mapped point) makes no pair.
	search->findNearestNeighbors(transformed, 1, nearest, nullptr, order.size() == transformed.size() ? &order : nullptr);

	m_hits.assign(targetPoints.size(), 0);
	for (int n : nearest)
		if (n >= 0)
			++m_hits[static_cast<size_t>(n)];

	auto& sources = m_sources[set].points;
	auto& targets = m_targets[set].points;
	auto& weights = m_weights[set];
	for (size_t k = 0; k < nearest.size(); ++k)
	{
		const int n = nearest[k];
		if (n < 0)
			continue;
		const Eigen::Vector3d& query = queryPoints[k];
		const Eigen::Vector3d& match = targetPoints[static_cast<size_t>(n)];
		sources.push_back(ontoFixed ? query : match);
		targets.push_back(ontoFixed ? match : query);
		weights.push_back(crowdingWeight(m_hits[static_cast<size_t>(n)]));
	}
}

template <class Fit>
void AbstractMulticlassICP<Fit>::stepInto(const Transform& T, Transform& out)
{
	const ICP::CorrespondenceDirection direction = correspondenceDirection.value();
	const bool ontoFixed = direction == ICP::ProjectOntoFixed || direction == ICP::Symmetric;
	const bool ontoMoving = direction == ICP::ProjectOntoMoving || direction == ICP::Symmetric;
	const size_t n = m_fixedSets->size();
	if (m_forward.size() != n)
		buildSearches();

	for (size_t i = 0; i < n; ++i)
	{
		m_forward[i] = transformOf(T, i);
		if (i == 0 || !isGlobal(T))
			m_inverse[i] = m_forward[i].inverse();
		else
			m_inverse[i] = m_inverse[0];
		m_sources[i].points.clear();
		m_targets[i].points.clear();
		m_weights[i].clear();
	}
	if (ontoFixed)
		for (size_t i = 0; i < n; ++i)
			project(i, true);
	if (ontoMoving)
		for (size_t i = 0; i < n; ++i)
			project(i, false);

	m_pairs.recount();
	m_pairList.clear();
	m_pairList.reserve(static_cast<size_t>(m_pairs.size()));
	for (size_t i = 0; i < n; ++i)
		for (size_t j = 0; j < m_sources[i].points.size(); ++j)
			m_pairList.push_back({static_cast<int>(i), static_cast<int>(j)});

	prepareOutput(out);
	m_fitFailed = !m_fit->fit(m_pairs, T, m_pairList, out);
}

template <class Fit>
typename AbstractMulticlassICP<Fit>::Transform AbstractMulticlassICP<Fit>::step(const Transform& T)
{
	Transform out = startTransform(*m_fit);
	stepInto(T, out);
	return out;
}

template <class Fit>
void AbstractMulticlassICP<Fit>::run()
{
	buildSearches();
	Transform T = startTransform(*m_fit);
	Transform next = T;
	double previousChange = std::numeric_limits<double>::max();
	m_iterations = 0;
	m_converged = false;
	for (int i = 0; maxIterations.value() > i; ++i)
	{
		stepInto(T, next);
		m_iterations = i + 1;
		if (m_fitFailed)
			break;
		const double difference = change(next, T);
		// Two small changes in a row: the last step's result is dropped.
		if (difference < convergenceLimit && previousChange < convergenceLimit)
		{
			if (Log::admits(Log::Info, "AnatomyPlugin.MulticlassICP"))
			{
				std::ostringstream text;
				text.imbue(std::locale::classic());
				text << "ICP converged after " << (i + 1) << " iterations." << difference;
				Log::log(Log::Info, "AnatomyPlugin.MulticlassICP", text.str());
			}
			m_converged = true;
			break;
		}
		std::swap(T, next);
		previousChange = difference;
	}

	for (size_t s = 0; s < m_movingSets->size(); ++s)
	{
		auto& points = (*m_movingSets)[s].points;
		mapPoints(transformOf(T, s), points, points);
	}
	m_transform = T;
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
