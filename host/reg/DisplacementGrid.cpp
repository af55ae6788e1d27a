#include "host/reg/DisplacementGrid.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace Kestrion::Reg
{
namespace
{
int nodesAlong(double length, double spacing, int pad)
{
	return static_cast<int>(std::ceil(length / spacing)) + 1 + 2 * pad;
}

/// The Gaussian of σ nodes cut at 3σ and normalised over all of that width, holding only the
/// offsets a line of `longest` nodes can reach: a σ far wider than the grid costs no more memory
/// than the grid, and its weight is not lost to a radius that overflows.
std::vector<double> gaussianKernel(double sigma, int longest)
{
	const double reach = std::max(1.0, std::ceil(3.0 * sigma));
	const int radius = static_cast<int>(std::min(reach, static_cast<double>(std::max(longest - 1, 1))));
	std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
	double sum = 0.0;
	// Summed offset by offset while that is cheap; beyond, the sum of so wide a Gaussian over whole
	// offsets is its integral to within rounding.
	constexpr double summedReach = 1 << 20;
	if (reach <= summedReach)
	{
		const int r = static_cast<int>(reach);
		for (int i = -r; i <= r; ++i)
		{
			// The centre apart: a σ whose square underflows would make its weight 0 / 0.
			const double w = i == 0 ? 1.0 : std::exp(-0.5 * i * i / (sigma * sigma));
			sum += w;
			if (std::abs(i) <= radius)
				kernel[static_cast<std::size_t>(i + radius)] = w;
		}
	}
	else
	{
		for (int i = -radius; i <= radius; ++i)
			kernel[static_cast<std::size_t>(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
		sum = sigma * std::sqrt(2.0 * M_PI) * std::erf((reach + 0.5) / (sigma * std::sqrt(2.0)));
	}
	for (double& w : kernel)
		w /= sum;
	return kernel;
}

template <typename T>
T zero()
{
	if constexpr (std::is_same_v<T, float>)
		return 0.0f;
	else
		return T::Zero();
}

bool isZero(float v)
{
	return v == 0.0f;
}

bool isZero(const Eigen::Vector3f& v)
{
	return v.isZero(0.0f);
}

template <typename T>
void smoothAxis(const RegularGrid& grid, std::vector<T>& values, const std::vector<double>& kernel, int axis)
{
	const int radius = static_cast<int>(kernel.size() / 2);
	const int n = grid.dims[axis];
	const int a = (axis + 1) % 3;
	const int b = (axis + 2) % 3;
	const std::int64_t lines = std::int64_t(grid.dims[a]) * grid.dims[b];
	std::int64_t stride = 1;
	for (int d = 0; d < axis; ++d)
		stride *= grid.dims[d];
	// Small grids are cheaper on one thread than the cost of waking the others.
#pragma omp parallel if (lines * n > (1 << 18))
	{
		std::vector<T> line(static_cast<std::size_t>(n));
#pragma omp for schedule(static)
		for (std::int64_t l = 0; l < lines; ++l)
		{
			Eigen::Vector3i start;
			start[axis] = 0;
			start[a] = static_cast<int>(l % grid.dims[a]);
			start[b] = static_cast<int>(l / grid.dims[a]);
			const std::int64_t first = grid.index(start.x(), start.y(), start.z());
			bool empty = true;
			for (int i = 0; i < n; ++i)
			{
				line[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(first + i * stride)];
				empty = empty && isZero(line[static_cast<std::size_t>(i)]);
			}
			// Fields that live near surfaces are zero on most lines: those stay as they are.
			if (empty)
				continue;
			for (int i = 0; i < n; ++i)
			{
				T sum = zero<T>();
				const int lo = std::max(-radius, -i);
				const int hi = std::min(radius, n - 1 - i);
				for (int o = lo; o <= hi; ++o)
					sum += line[static_cast<std::size_t>(i + o)] * static_cast<float>(kernel[static_cast<std::size_t>(o + radius)]);
				values[static_cast<std::size_t>(first + i * stride)] = sum;
			}
		}
	}
}

template <typename T>
void smooth(const RegularGrid& grid, std::vector<T>& values, double sigmaNodes)
{
	if (!(sigmaNodes > 0.0) || values.size() != static_cast<std::size_t>(grid.size()))
		return;
	const std::vector<double> kernel = gaussianKernel(sigmaNodes, grid.dims.maxCoeff());
	for (int axis = 0; axis < 3; ++axis)
		if (grid.dims[axis] > 1)
			smoothAxis(grid, values, kernel, axis);
}
}

RegularGrid RegularGrid::covering(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi, double spacing, int pad)
{
	RegularGrid grid;
	grid.spacing = spacing;
	grid.origin = lo - Eigen::Vector3d::Constant(pad * spacing);
	for (int d = 0; d < 3; ++d)
		grid.dims[d] = nodesAlong(hi[d] - lo[d], spacing, pad);
	return grid;
}

double RegularGrid::nodeCount(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi, double spacing, int pad)
{
	double count = 1.0;
	for (int d = 0; d < 3; ++d)
		count *= std::ceil((hi[d] - lo[d]) / spacing) + 1.0 + 2.0 * pad;
	return count;
}

VectorField::VectorField(const RegularGrid& grid)
	: m_grid(grid)
	, m_values(static_cast<std::size_t>(grid.size()), Eigen::Vector3f::Zero())
{
}

bool trilinearCell(const RegularGrid& grid, const Eigen::Vector3d& p, std::int64_t (&nodes)[8], double (&weights)[8])
{
	const Eigen::Vector3d g = grid.toGrid(p);
	int base[3];
	double frac[3];
	for (int d = 0; d < 3; ++d)
	{
		if (!(g[d] >= 0.0) || !(g[d] <= grid.dims[d] - 1))
			return false;
		base[d] = std::min(static_cast<int>(g[d]), std::max(0, grid.dims[d] - 2));
		frac[d] = grid.dims[d] > 1 ? g[d] - base[d] : 0.0;
	}
	for (int c = 0; c < 8; ++c)
	{
		const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
		const int i = std::min(base[0] + dx, grid.dims[0] - 1);
		const int j = std::min(base[1] + dy, grid.dims[1] - 1);
		const int k = std::min(base[2] + dz, grid.dims[2] - 1);
		nodes[c] = grid.index(i, j, k);
		weights[c] = (dx ? frac[0] : 1.0 - frac[0]) * (dy ? frac[1] : 1.0 - frac[1]) * (dz ? frac[2] : 1.0 - frac[2]);
	}
	return true;
}

Eigen::Vector3d VectorField::sample(const Eigen::Vector3d& p) const
{
	std::int64_t nodes[8];
	double weights[8];
	if (!trilinearCell(m_grid, p, nodes, weights))
		return Eigen::Vector3d::Zero();
	Eigen::Vector3d v = Eigen::Vector3d::Zero();
	for (int c = 0; c < 8; ++c)
		v += weights[c] * m_values[static_cast<std::size_t>(nodes[c])].cast<double>();
	return v;
}

void smoothGaussian(const RegularGrid& grid, std::vector<Eigen::Vector3f>& values, double sigmaNodes)
{
	smooth(grid, values, sigmaNodes);
}

void smoothGaussian(const RegularGrid& grid, std::vector<float>& values, double sigmaNodes)
{
	smooth(grid, values, sigmaNodes);
}
}
