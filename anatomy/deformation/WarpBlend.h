#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <cstddef>

namespace Kestrion::WarpBlend
{
/// The forward blend of warp samples at x, in the arithmetic that the warp shader and
/// `ApplyASCDeformation::mapForward` share: weights 1/r⁴ with r = |p − x| in single precision,
/// held within [1e-4, 1000]; each proposal M_k·(x + d) in double precision, rounded to single
/// before it joins the single-precision sum. `matrices` are the group matrices in double
/// precision (top three rows). A sample whose group index (truncated) names no group is left out.
inline Eigen::Vector3d forward(const Eigen::Vector3d& x, const Eigen::Vector4f* positions, const Eigen::Vector4f* displacements,
							   std::size_t count, const Eigen::Matrix<double, 3, 4>* matrices, int groups)
{
	const Eigen::Vector3f xf = x.cast<float>();
	Eigen::Vector3f sum = Eigen::Vector3f::Zero();
	float weights = 0.0f;
	for (std::size_t i = 0; i < count; ++i)
	{
		const int k = static_cast<int>(positions[i].w());
		if (k < 0 || k >= groups)
			continue;
		const float r = std::clamp((positions[i].head<3>() - xf).norm(), 1e-4f, 1000.0f);
		const float r2 = r * r;
		const float w = 1.0f / (r2 * r2);
		const Eigen::Vector3d y = matrices[k] * (x + displacements[i].head<3>().cast<double>()).homogeneous();
		sum += (static_cast<double>(w) * y).cast<float>();
		weights += w;
	}
	return (sum / weights).cast<double>();
}
}
