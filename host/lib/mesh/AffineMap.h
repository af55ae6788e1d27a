#pragma once

#include "host/core/AlignedBox.h"

#include <Eigen/Core>

namespace Kestrion
{
/// The affine part of a 4×4 matrix applied to points: the first three components of M · (p, 1),
/// with no division by the fourth. Splitting the matrix once keeps per-point loops cheap.
class AffineMap
{
public:
	explicit AffineMap(const Eigen::Matrix4d& m)
		: m_linear(m.topLeftCorner<3, 3>())
		, m_translation(m.topRightCorner<3, 1>())
	{
	}

	Eigen::Vector3d operator()(const Eigen::Vector3d& p) const { return m_linear * p + m_translation; }

private:
	Eigen::Matrix3d m_linear;
	Eigen::Vector3d m_translation;
};

/// Box of points mapped by an affine map; without a map, the box of the points themselves.
template <typename Range, typename Project>
Geometry::AlignedBox boundsOfPoints(const Range& items, Project position, const AffineMap* map = nullptr)
{
	Geometry::AlignedBox box;
	for (const auto& item : items)
		box.addPoint(map ? (*map)(position(item)) : Eigen::Vector3d(position(item)));
	return box;
}
}
