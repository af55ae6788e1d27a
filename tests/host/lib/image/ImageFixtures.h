#pragma once

#include "host/lib/image/ImageDescriptor.h"
#include "host/lib/image/ImageDescriptorWorld.h"

#include <Eigen/Geometry>

namespace Kestrion::Testing
{
/// The 4×3×2 two-channel float image with anisotropic spacing (0.5, 1.25, 3) mm.
inline ImageDescriptor fixtureDescriptor()
{
	ImageDescriptor d(PixelType::Float, 4, 3, 2, 2);
	d.setSpacing(Eigen::Vector3d(0.5, 1.25, 3.0), true);
	return d;
}

/// A rotation about a skew axis with a translation: image to world of the rotated fixture.
inline Eigen::Matrix4d fixturePlacement()
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 2.0, 3.0).normalized()).toRotationMatrix();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(10.0, -20.0, 5.0);
	return m;
}

inline Eigen::Vector3d apply(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
	return (m * p.homogeneous()).head<3>();
}
}
