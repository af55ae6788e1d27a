/*
 * Hands a job to the caller's thread pool, making that pool on first use.
 */
#include "host/lib/imagemath/DispatchThread.h"

namespace Kestrion::ImageMath::internal
{
void dispatchThread(const std::function<void()>& job, std::unique_ptr<Threading::ThreadPool>& pool)
{
	if (!pool)
		pool = std::make_unique<Threading::ThreadPool>();
	pool->post(job);
}
}
