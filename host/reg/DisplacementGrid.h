#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Kestrion::Reg
{
/// A regular grid of nodes in world coordinates: node (i, j, k) sits at origin + spacing·(i, j, k),
/// stored x fastest. Fields over it are flat vectors of one value per node.
struct RegularGrid
{
	Eigen::Vector3d origin = Eigen::Vector3d::Zero();
	double spacing = 1.0;
	Eigen::Vector3i dims = Eigen::Vector3i::Zero();

	/// The grid of the given spacing covering [lo, hi] with `pad` extra nodes on every side.
	static RegularGrid covering(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi, double spacing, int pad);
	/// Node count of that grid, computed in floating point so that absurd sizes do not overflow.
	static double nodeCount(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi, double spacing, int pad);

	std::int64_t size() const { return std::int64_t(dims.x()) * dims.y() * dims.z(); }
	std::int64_t index(int i, int j, int k) const { return (std::int64_t(k) * dims.y() + j) * dims.x() + i; }
	Eigen::Vector3d node(int i, int j, int k) const { return origin + spacing * Eigen::Vector3d(i, j, k); }
	/// Continuous node coordinates of a world point.
	Eigen::Vector3d toGrid(const Eigen::Vector3d& p) const { return (p - origin) / spacing; }
};

/// A field of 3D vectors (single precision, to halve the memory of large grids) over a grid.
class VectorField
{
public:
	VectorField() = default;
	explicit VectorField(const RegularGrid& grid);

	const RegularGrid& grid() const { return m_grid; }
	std::vector<Eigen::Vector3f>& values() { return m_values; }
	const std::vector<Eigen::Vector3f>& values() const { return m_values; }

	/// Trilinear value at a world point; zero outside the grid.
	Eigen::Vector3d sample(const Eigen::Vector3d& p) const;

private:
	RegularGrid m_grid;
	std::vector<Eigen::Vector3f> m_values;
};

/// Trilinear weights of a world point on its eight surrounding nodes; false outside the grid.
bool trilinearCell(const RegularGrid& grid, const Eigen::Vector3d& p, std::int64_t (&nodes)[8], double (&weights)[8]);

/// Separable Gaussian smoothing in place, σ in nodes, the field taken as zero beyond the grid.
/// One line buffer per thread: no second copy of the field.
void smoothGaussian(const RegularGrid& grid, std::vector<Eigen::Vector3f>& values, double sigmaNodes);
void smoothGaussian(const RegularGrid& grid, std::vector<float>& values, double sigmaNodes);
}
