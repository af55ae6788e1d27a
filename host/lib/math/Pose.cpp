#include "host/lib/math/Pose.h"

#include "host/core/Log.h"
#include "host/lib/math/PowerOfTwoScale.h"
#include "host/lib/math/SmallDecompositions.h"

#include <cmath>
#include <limits>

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

	double scale = 1.0;
	const std::vector<double> w = weightsNearOne(weights, scale);
	double weightSum = 0.0;
	for (double wi : w)
		weightSum += wi;
	// Written negated so that a NaN sum fails too.
	if (!(weightSum > 0.0) || !std::isfinite(weightSum))
	{
		Log::logf(Log::Error, category, "computeQuaternionWeightedAverage: the weights sum to {} (must be positive); returning the identity",
				  weightSum / scale);
		return Eigen::Quaterniond::Identity();
	}

	Eigen::Matrix4d outer = Eigen::Matrix4d::Zero();
	size_t reference = 0;
	for (size_t i = 0; i < quaternions.size(); ++i)
	{
		// Brought near 1 first: only the direction counts, and the squares of long or short
		// quaternions would overflow or vanish.
		const Eigen::Vector4d q = quaternions[i].coeffs() * powerOfTwoScale(quaternions[i].coeffs().cwiseAbs().maxCoeff());
		const double norm = q.norm();
		if (!std::isfinite(norm) || norm == 0.0)
		{
			Log::logf(Log::Error, category, "computeQuaternionWeightedAverage: quaternion {} is zero or not finite; returning the identity", i);
			return Eigen::Quaterniond::Identity();
		}
		const Eigen::Vector4d unit = q / norm;
		outer += w[i] * unit * unit.transpose();
		if (w[i] > w[reference])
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

namespace Kestrion::Pose
{
namespace
{
constexpr double degrees = 180.0 / M_PI;
// Below this cosine of the y angle the x and z angles are no longer told apart by the matrix.
constexpr double lockedCosine = 1e-12;
// How far from orthonormal rounding leaves a rotation: that of products and fits, and that of
// one written out with a few decimals (0.707 for √½ is 1e-4 off).
constexpr double rotationTolerance = 1e-3;
}

Eigen::Matrix3d eulerToMat(const Eigen::Vector3d& a)
{
	const Eigen::Vector3d r = a / degrees;
	return (Eigen::AngleAxisd(r.z(), Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(r.y(), Eigen::Vector3d::UnitY()) *
			Eigen::AngleAxisd(r.x(), Eigen::Vector3d::UnitX()))
		.toRotationMatrix();
}

Eigen::Vector3d matToEuler(const Eigen::Matrix3d& m)
{
	// Angles would describe some other matrix: one scaled, sheared or mirrored has none of its own.
	if (!m.allFinite() || !((m.transpose() * m - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() <= rotationTolerance) ||
		!(m.determinant() > 0.0))
	{
		Log::log(Log::Error, category, "matToEuler: the matrix is not a rotation (scaled, sheared, mirrored or not finite); returning NaN angles");
		return Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
	}
	// Rz·Ry·Rx has the first column (cos y·cos z, cos y·sin z, −sin y): y and z come from it by
	// atan2, which keeps every digit up to ±90° where asin loses half of them, and x from what is
	// left, Ryᵀ·Rzᵀ·m = Rx, whose entries are cos x and sin x themselves however near the lock.
	const double cosY = std::hypot(m(0, 0), m(1, 0));
	const double y = std::atan2(-m(2, 0), cosY);
	double x = 0.0;
	double z = 0.0;
	if (cosY > lockedCosine)
	{
		z = std::atan2(m(1, 0), m(0, 0));
		const Eigen::Matrix3d rx =
			(Eigen::AngleAxisd(z, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(y, Eigen::Vector3d::UnitY())).toRotationMatrix().transpose() * m;
		x = std::atan2(rx(2, 1), rx(1, 1));
	}
	else
	{
		// Gimbal lock: only x ∓ z is fixed. With x = 0, m(0,1) = −sin z and m(1,1) = cos z.
		z = std::atan2(-m(0, 1), m(1, 1));
	}
	return Eigen::Vector3d(x, y, z) * degrees;
}
}
