#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Kestrion::Bench
{
/// Closed surfaces held as VTK polygon data, in the pixel coordinates of a label grid.
class VtkStencilMeshes
{
public:
	VtkStencilMeshes();
	~VtkStencilMeshes();

	/// One surface; vertices in pixel coordinates (voxel centres at integers).
	void add(const std::vector<Eigen::Vector3d>& vertices, const std::vector<std::array<std::int64_t, 3>>& faces);
	std::size_t size() const;

	/// Paints surface i with value i + 1 into `labels` (dims voxels, x fastest, cleared first),
	/// later surfaces over earlier ones, each from VTK's polydata-to-image-stencil over the
	/// surface's box on the grid (widened by a voxel), as the host's painting takes it.
	void paint(const Eigen::Vector3i& dims, std::vector<unsigned char>& labels) const;

private:
	struct Surfaces;
	std::unique_ptr<Surfaces> m_surfaces;
};
}
