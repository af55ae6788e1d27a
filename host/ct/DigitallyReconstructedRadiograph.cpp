#include "host/ct/DigitallyReconstructedRadiograph.h"

#include "host/lib/math/PowerOfTwoScale.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace Kestrion::CT
{
namespace
{
float trilinear(const DensityVolume& v, const Eigen::Vector3d& p)
{
	const Eigen::Vector3i& d = v.dimensions;
	const int x0 = static_cast<int>(std::floor(p.x())), y0 = static_cast<int>(std::floor(p.y())),
			  z0 = static_cast<int>(std::floor(p.z()));
	const double fx = p.x() - x0, fy = p.y() - y0, fz = p.z() - z0;
	double sum = 0.0;
	for (int c = 0; c < 8; ++c)
	{
		const int x = x0 + (c & 1), y = y0 + ((c >> 1) & 1), z = z0 + ((c >> 2) & 1);
		if (x < 0 || y < 0 || z < 0 || x >= d.x() || y >= d.y() || z >= d.z())
			continue;
		const double w = ((c & 1) ? fx : 1 - fx) * (((c >> 1) & 1) ? fy : 1 - fy) * (((c >> 2) & 1) ? fz : 1 - fz);
		sum += w * v.values[(static_cast<size_t>(z) * d.y() + y) * d.x() + x];
	}
	return static_cast<float>(sum);
}

/// The projection with its left 3×3 part brought near 1 by a power of two, since a projection
/// counts up to a positive factor; none where that part is singular, which leaves no source. The
/// test is one of shape, not size: the part's rows must not lie (nearly) in a plane.
std::optional<Eigen::Matrix<double, 3, 4>> withSource(const Eigen::Matrix<double, 3, 4>& projection)
{
	if (!projection.allFinite())
		return std::nullopt;
	const Eigen::Matrix<double, 3, 4> p = projection * powerOfTwoScale(projection.leftCols<3>().cwiseAbs().maxCoeff());
	const Eigen::Matrix3d m = p.leftCols<3>();
	if (!(std::abs(m.determinant()) > 1e-12 * m.row(0).norm() * m.row(1).norm() * m.row(2).norm()))
		return std::nullopt;
	return p;
}
}

std::vector<float> digitallyReconstructedRadiograph(const DensityVolume& volume, const Eigen::Matrix<double, 3, 4>& projection,
	int width, int height, int stride)
{
	const auto p = withSource(projection);
	if (volume.empty() || stride < 1 || width < 1 || height < 1 || !p)
		return {};
	// Rounded up without adding to sizes near the largest int.
	const int w = 1 + (width - 1) / stride, h = 1 + (height - 1) / stride;
	std::vector<float> out(static_cast<size_t>(w) * h, 0.0f);

	const Eigen::Matrix3d mInverse = p->leftCols<3>().inverse();
	const Eigen::Vector3d source = -mInverse * p->col(3);
	const Eigen::Matrix4d worldToVoxel = volume.pixelToWorld.inverse();
	const Eigen::Matrix3d a = worldToVoxel.topLeftCorner<3, 3>();
	const Eigen::Vector3d sourceVoxel = a * source + worldToVoxel.topRightCorner<3, 1>();
	// Where the interpolated density can be non-zero: it falls to zero one voxel beyond the outer
	// voxel centres, so a ray clipped at half a voxel would lose the density of the outer voxels.
	constexpr double lower = -1.0;
	const Eigen::Vector3d upper = volume.dimensions.cast<double>();

#pragma omp parallel for schedule(dynamic, 4)
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x)
		{
			const Eigen::Vector3d dir = (mInverse * Eigen::Vector3d(x * stride, y * stride, 1.0)).normalized();
			const Eigen::Vector3d dv = a * dir;
			// The ray's parameter range inside the volume's box, slab by slab.
			double t0 = 0.0, t1 = std::numeric_limits<double>::infinity();
			for (int k = 0; k < 3 && t0 <= t1; ++k)
			{
				if (std::abs(dv[k]) < 1e-15)
				{
					if (sourceVoxel[k] < lower || sourceVoxel[k] > upper[k])
						t1 = -1.0;
					continue;
				}
				double ta = (lower - sourceVoxel[k]) / dv[k], tb = (upper[k] - sourceVoxel[k]) / dv[k];
				if (ta > tb)
					std::swap(ta, tb);
				t0 = std::max(t0, ta);
				t1 = std::min(t1, tb);
			}
			if (!(t0 < t1))
				continue;
			const double dt = 0.5 / dv.cwiseAbs().maxCoeff();
			// Samples counted, not stepped: far from the source a step of dt can be below the
			// precision of t, and t would never reach t1.
			const double samples = std::ceil((t1 - t0) / dt - 0.5);
			if (!std::isfinite(samples))
				continue;
			double sum = 0.0;
			for (std::int64_t i = 0; i < static_cast<std::int64_t>(samples); ++i)
				sum += trilinear(volume, sourceVoxel + (t0 + (static_cast<double>(i) + 0.5) * dt) * dv);
			out[static_cast<size_t>(y) * w + x] = static_cast<float>(sum * dt);
		}
	return out;
}

double normalizedCrossCorrelation(const std::vector<float>& a, const std::vector<float>& b)
{
	if (a.empty() || a.size() != b.size())
		return 0.0;
	const double n = static_cast<double>(a.size());
	double ma = 0, mb = 0;
	for (size_t i = 0; i < a.size(); ++i)
	{
		ma += a[i];
		mb += b[i];
	}
	ma /= n;
	mb /= n;
	double sab = 0, saa = 0, sbb = 0;
	for (size_t i = 0; i < a.size(); ++i)
	{
		const double da = a[i] - ma, db = b[i] - mb;
		sab += da * db;
		saa += da * da;
		sbb += db * db;
	}
	if (saa <= 0 || sbb <= 0)
		return 0.0;
	return sab / std::sqrt(saa * sbb);
}
}
