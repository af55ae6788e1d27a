#pragma once

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

// Whether the default loop ends where the plain loop ends, from many starts on one surface: the
// table of start kinds that a speed-up of the loop is judged by.

namespace Kestrion::Bench
{
struct StartTableOptions
{
	/// Random starts per angle.
	int draws = 5;
	/// The angles of the starts, each with half as many millimetres of shift.
	std::vector<double> degrees{10.0, 20.0, 30.0, 45.0};
	/// The moving side without a second sample: the fixed points with this much Gaussian noise (mm).
	double noise = 0.2;
	/// The transform that places the second sample's points onto the fixed ones (with a second
	/// sample only).
	std::optional<Eigen::Matrix4d> secondToFixed;
};

/// Registers, for every angle and draw, the second sample (or the noisy fixed points) moved away
/// by that angle about a random axis through the fixed points' centroid and half as many
/// millimetres along a random direction, with the plain loop (its own stop, then run on until its
/// steps settle: its answer) and with the default loop, and prints per angle how often the default
/// loop ends at the plain loop's answer; the exit code.
int runStartTable(const std::string& fixedPath, const std::optional<std::string>& secondPath, const StartTableOptions& options);
}
