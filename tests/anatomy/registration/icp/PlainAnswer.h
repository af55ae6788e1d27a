#pragma once

// The plain loop's answer on a pair (where its steps settle, not where its own stop falls) and
// whether another loop's result counts as that answer: the suite's tables and the benchmark's
// start table judge by the same rule.

#include "ICPSurfacePairs.h"

#include <Eigen/Core>

#include <algorithm>

namespace Kestrion::ICPTest
{
/// A step observer that ends a run once two steps in a row change the transform by less than
/// 1e-9: where the steps settle. Runs to settle get `budget` steps.
struct Settling
{
	static constexpr int budget = 2000;

	bool operator()(const Eigen::Matrix4d& T)
	{
		still = (T - last).norm() < 1e-9 ? still + 1 : 0;
		last = T;
		return still < 2;
	}
	bool settled() const { return still >= 2; }

	Eigen::Matrix4d last = Eigen::Matrix4d::Identity();
	int still = 0;
};

/// How a found transform compares with the plain loop's answer and the truth, distances as RMS
/// over the moving points.
struct AnswerCheck
{
	/// The plain answer lies on the truth, to within 0.1 mm where both sides share their points
	/// and to within the sampling's spacing otherwise: only then is there an answer to reach.
	bool judged = false;
	/// Shared points: within 0.01 mm of the answer. Independent samples have many fixed points a
	/// fraction of their spacing apart, among which the path decides: no further from the truth
	/// than the answer or the plain loop's own stop, plus a quarter spacing.
	bool same = false;
	double error = 0.0;
	double answerError = 0.0;
	double toAnswer = 0.0;
	double tolerance = 0.0;
};

/// How near the truth the plain answer must lie for a pair to be judged.
inline double judgedWithin(bool shared, double spacing)
{
	return shared ? 0.1 : spacing;
}

inline AnswerCheck checkAnswer(const SurfacePair& pair, bool shared, double spacing, const Eigen::Matrix4d& answer, const Eigen::Matrix4d& plainStop,
							   const Eigen::Matrix4d& found)
{
	const auto distance = [&](const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) { return rms(mapped(a, pair.moving), mapped(b, pair.moving)); };
	AnswerCheck check;
	check.answerError = distance(answer, pair.truth);
	check.error = distance(found, pair.truth);
	check.toAnswer = distance(found, answer);
	check.judged = check.answerError <= judgedWithin(shared, spacing);
	check.tolerance = shared ? 0.01 : 0.25 * spacing;
	check.same = shared ? check.toAnswer <= check.tolerance : check.error <= std::max(check.answerError, distance(plainStop, pair.truth)) + check.tolerance;
	return check;
}
}
