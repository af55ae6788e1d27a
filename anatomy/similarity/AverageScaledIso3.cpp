/*
 * Blends several similarity transforms into one: translations, centres and logarithms of scale are
 * summed with the weights, while the rotations go to a quaternion average. The weights are settled
 * first, one per transform, because the sums pair them by index. The total weight of the centres
 * then decides whether rotation and scale are worked out at all.
 */
#include "anatomy/similarity/AverageScaledIso3.h"

#include "host/core/Log.h"
#include "host/lib/math/Pose.h"

#include <Eigen/Geometry>

#include <cmath>

namespace Kestrion
{
ScaledIso3 averageScaledIso3(const std::vector<ScaledIso3>& transforms, std::optional<std::vector<double>> weights)
{
	const size_t n = transforms.size();
	if (n == 0)
		return ScaledIso3(Eigen::Vector3d::Zero());

	if (weights && weights->size() < n)
	{
		// Reading past the end would be undefined; equal weights are the documented default.
		Log::logf(Log::Error, "AnatomyPlugin.ScaledIso3", "averageScaledIso3: {} weights for {} transforms; using equal weights",
				  weights->size(), n);
		weights.reset();
	}
	std::vector<double> w = weights ? std::move(*weights) : std::vector<double>(n, 1.0 / static_cast<double>(n));
	w.resize(n);

	double centerWeight = 0.0;
	Eigen::Vector3d centerSum = Eigen::Vector3d::Zero();
	Eigen::Vector3d translation = Eigen::Vector3d::Zero();
	for (size_t i = 0; i < n; ++i)
	{
		if (const auto& c = transforms[i].center())
		{
			centerWeight += w[i];
			centerSum += w[i] * *c;
		}
		translation += w[i] * transforms[i].translation();
	}

	// Written as a negation so that a NaN sum ends here too, before the division by centerWeight.
	if (!(centerWeight > 0.0))
	{
		ScaledIso3 result = ScaledIso3::identity();
		result.translation() = translation;
		return result;
	}

	// Summing logarithms gives a geometric mean: scales 1 and 4 at weight 0.5 each yield exp(0.5 ·
	// ln 4) = 2, not 2.5.
	double logScale = 0.0;
	std::vector<Eigen::Quaterniond> rotations;
	rotations.reserve(n);
	for (size_t i = 0; i < n; ++i)
	{
		// A translation-only transform counts as no rotation and scale 1, whatever it stores.
		logScale += w[i] * std::log(transforms[i].effectiveScale());
		rotations.emplace_back(transforms[i].effectiveOrthogonal());
	}
	const Eigen::Quaterniond rotation = Pose::computeQuaternionWeightedAverage(rotations, w);
	return ScaledIso3(centerSum / centerWeight, rotation.toRotationMatrix(), translation, std::exp(logScale));
}
}
