#pragma once

// The thread count of one benchmark, given back when it ends: the benchmarks that run after it, in
// whatever order, and the checks after the runs keep the count the program started with (its
// OMP_NUM_THREADS), not the last one a benchmark asked for.

#include <Eigen/Core>

#include <omp.h>

namespace Kestrion::BenchFiles
{
class ScopedThreads
{
public:
	/// OpenMP's threads, and Eigen's, which follow OpenMP's again at the end as when never set.
	explicit ScopedThreads(int threads)
		: m_previous(omp_get_max_threads())
	{
		omp_set_num_threads(threads);
		Eigen::setNbThreads(threads);
	}
	~ScopedThreads()
	{
		omp_set_num_threads(m_previous);
		Eigen::setNbThreads(0);
	}
	ScopedThreads(const ScopedThreads&) = delete;
	ScopedThreads& operator=(const ScopedThreads&) = delete;

private:
	int m_previous;
};
}
