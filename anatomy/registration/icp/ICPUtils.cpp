/*
 * Picks thread counts for registration loops and maps a running pair number to its set and offset.
 * The lookups binary-search a table of cumulative counts built by recount(), which must run again
 * whenever the borrowed first list changes size.
 */
#include "anatomy/registration/icp/ICPUtils.h"

#include "host/core/ThreadPool.h"

#include <omp.h>

#include <algorithm>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
namespace
{
constexpr std::int64_t parallelItems = 4096;
constexpr std::int64_t shortLoop = std::int64_t(1) << 16;
}

int stepThreads(std::int64_t items)
{
	if (items < parallelItems || omp_in_parallel())
		return 1;
	const int wanted = omp_get_max_threads();
	// From 4096 to 65535 items the pool's answer decides; from 65536 on, the OpenMP maximum is
	// used directly.
	return items < shortLoop ? Threading::ThreadPool::global().freeThreads(wanted, true) : wanted;
}

PointsWithMetadata::PointsWithMetadata(AnatomyPlugin::ContentType contentType, const std::string& identifier, const std::string& key,
									   std::vector<Eigen::Vector3d> points)
	: identifier(identifier)
	, key(key)
	, contentType(contentType)
	, points(std::move(points))
{
}

PairedPointsWithMetadataVector::PairedPointsWithMetadataVector(const std::vector<PointsWithMetadata>& first,
															   const std::vector<PointsWithMetadata>& second,
															   const std::vector<std::vector<double>>& weights)
	: m_first(&first)
	, m_second(&second)
	, m_weights(&weights)
{
	recount();
}

void PairedPointsWithMetadataVector::recount()
{
	// The extra leading 0 lets set i span entries i to i + 1 and keeps size() valid without sets.
	m_cumulativeCounts.resize(m_first->size() + 1);
	m_cumulativeCounts[0] = 0;
	for (size_t i = 0; i < m_first->size(); ++i)
		m_cumulativeCounts[i + 1] = m_cumulativeCounts[i] + static_cast<int>((*m_first)[i].points.size());
}

std::pair<int, int> PairedPointsWithMetadataVector::getIndexes(int pairNumber) const
{
	// Below size(), the last count exceeds the pair number, so the search always finds an entry.
	if (pairNumber < 0 || pairNumber >= size())
		return {-1, -1};
	// The first set whose next cumulative count exceeds the pair number (empty sets are skipped).
	const auto next = std::upper_bound(m_cumulativeCounts.begin() + 1, m_cumulativeCounts.end(), pairNumber);
	// Set sizes 3, 0, 2 give counts 0, 3, 3, 5; pair 3 stops at entry 3, hence set 2, offset 0.
	const int set = static_cast<int>(next - m_cumulativeCounts.begin()) - 1;
	return {set, pairNumber - m_cumulativeCounts[static_cast<size_t>(set)]};
}

PairedPointsWithMetadataVector::BothPoints PairedPointsWithMetadataVector::getBothPoints(int pairNumber) const
{
	const auto [set, index] = getIndexes(pairNumber);
	return getBothPoints(set, index);
}
}
