#pragma once

#include "IcpFiles.h"

#include <optional>
#include <string>
#include <vector>

namespace Kestrion::Bench
{
/// Runs this program again with `arguments` (after its own path) in a process of its own with
/// `threads` OpenMP threads and the runtime's default wait policy, as a plain start would have
/// it; what it printed when it exited with 0, else nothing.
std::optional<std::string> runOwnProcess(const std::vector<std::string>& arguments, int threads);

/// Prints a run's time, transform and step count as the last line a run's own process writes.
void printRunResult(double milliseconds, const Eigen::Matrix4d& transform, int iterations);
/// The time, transform and step count (0 where none was printed) of that line in `text`.
std::optional<IcpRun> parseRunResult(const std::string& text);
}
