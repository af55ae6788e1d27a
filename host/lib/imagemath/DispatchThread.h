#pragma once

#include "host/core/ThreadPool.h"

#include <functional>
#include <memory>

namespace Kestrion::ImageMath::internal
{
/// Runs `job` on `pool`, creating the pool (one worker per hardware thread) when it is empty.
/// The job may still run when the call returns; the owner waits with `waitUntilFinished`.
void dispatchThread(const std::function<void()>& job, std::unique_ptr<Threading::ThreadPool>& pool);
}
