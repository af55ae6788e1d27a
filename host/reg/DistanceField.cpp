#include "host/reg/DistanceField.h"

#include "host/lib/mesh/ClosestPointOnTriangle.h"
#include "host/lib/mesh/MeshSignedDistance.h"

namespace Kestrion::Reg
{
Eigen::Vector3d DistanceField::closestOn(std::int32_t triangle, const Eigen::Vector3d& p) const
{
	const TriangleTree& tree = m_surface->tree();
	const Triangle& t = tree.triangles()[static_cast<std::size_t>(triangle)];
	return closestPointOnTriangle(p, tree.vertices()[static_cast<std::size_t>(t[0])], tree.vertices()[static_cast<std::size_t>(t[1])],
		tree.vertices()[static_cast<std::size_t>(t[2])]);
}

std::optional<Eigen::Vector3d> DistanceField::closestPoint(const Eigen::Vector3d& p) const
{
	std::int64_t nodes[8];
	double weights[8];
	if (!trilinearCell(m_grid, p, nodes, weights))
		return std::nullopt;
	double best = m_cutoff * m_cutoff;
	std::optional<Eigen::Vector3d> closest;
	for (int c = 0; c < 8; ++c)
	{
		const std::int32_t t = m_nearest[static_cast<std::size_t>(nodes[c])];
		if (t < 0)
			continue;
		const Eigen::Vector3d q = closestOn(t, p);
		const double d = (q - p).squaredNorm();
		if (d <= best)
		{
			best = d;
			closest = q;
		}
	}
	return closest;
}

DistanceField::DistanceField(const RegularGrid& grid, std::vector<Eigen::Vector3d> vertices, std::vector<Triangle> triangles, double cutoff)
	: m_grid(grid)
	, m_surface(std::make_unique<MeshSignedDistance>(std::move(vertices), std::move(triangles), false))
	, m_cutoff(cutoff)
	, m_nearest(static_cast<std::size_t>(grid.size()), -1)
{
	if (!m_surface->error().empty() || grid.size() == 0)
		return;
	MeshSignedDistance::Grid nodes;
	nodes.dimensions = grid.dims;
	nodes.pixelToWorld.topLeftCorner<3, 3>() = grid.spacing * Eigen::Matrix3d::Identity();
	nodes.pixelToWorld.topRightCorner<3, 1>() = grid.origin;
	MeshSignedDistance::Outputs outputs;
	outputs.triangles = m_nearest.data();
	outputs.signedDistance = false;
	outputs.band = cutoff;
	m_surface->sample(nodes, outputs, nullptr, "Computing distance field");
}

DistanceField::~DistanceField() = default;
}
