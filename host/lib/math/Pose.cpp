#include "host/lib/math/Pose.h"

#include "host/core/Log.h"

#include "host/lib/math/SmallDecompositions.h"

#include <cmath>

namespace Kestrion::Pose
{
namespace
{
const char* const category = "Lib.Pose";
}

Eigen::Quaterniond computeQuaternionWeightedAverage(const std::vector<Eigen::Quaterniond>& quaternions,
													const std::vector<double>& weights)
{
	if (quaternions.size() != weights.size())
	{
		Log::logf(Log::Error, category, "computeQuaternionWeightedAverage: {} quaternions but {} weights; returning the identity",
				  quaternions.size(), weights.size());
		return Eigen::Quaterniond::Identity();
	}

	double weightSum = 0.0;
	for (double w : weights)
		weightSum += w;
	// Written negated so that a NaN sum fails too.
	if (!(weightSum > 0.0) || !std::isfinite(weightSum))
	{
		Log::logf(Log::Error, category, "computeQuaternionWeightedAverage: the weights sum to {} (must be positive); returning the identity",
				  weightSum);
		return Eigen::Quaterniond::Identity();
	}

	Eigen::Matrix4d outer = Eigen::Matrix4d::Zero();
	size_t reference = 0;
	for (size_t i = 0; i < quaternions.size(); ++i)
	{
		const Eigen::Vector4d q = quaternions[i].coeffs();
		const double norm = q.norm();
		if (!std::isfinite(norm) || norm == 0.0)
		{
			Log::logf(Log::Error, category, "computeQuaternionWeightedAverage: quaternion {} is zero or not finite; returning the identity", i);
			return Eigen::Quaterniond::Identity();
		}
		const Eigen::Vector4d unit = q / norm;
		outer += weights[i] * unit * unit.transpose();
		if (weights[i] > weights[reference])
			reference = i;
	}

	// Symmetric 4×4: eigenvalues come in ascending order, so the last column is the mean.
	Eigen::Vector4d mean = symmetricEigenDecomposition(outer).vectors.col(3);
	if (mean.dot(quaternions[reference].coeffs()) < 0.0)
		mean = -mean;
	Eigen::Quaterniond result(mean(3), mean(0), mean(1), mean(2));
	result.normalize();
	return result;
}
}
