#include "host/lib/math/WorldPlacement.h"

#include "host/lib/math/PowerOfTwoScale.h"

#include <Eigen/LU>

#include <cmath>

namespace Kestrion
{
WorldPlacement::WorldPlacement(const Eigen::Matrix4d& toWorld)
	: m_linear(toWorld.topLeftCorner<3, 3>())
	, m_translation(toWorld.topRightCorner<3, 1>())
{
	const bool affine = toWorld.allFinite() && toWorld.row(3) == Eigen::RowVector4d(0, 0, 0, 1);
	// Brought near 1 by a power of two first: the determinant is cubic in the matrix's size and
	// would call a scaled turn past about 1e±102 singular. Normals are made unit length again, so
	// the inverse of the scaled part turns them as well.
	const Eigen::Matrix3d unit = m_linear * powerOfTwoScale(m_linear.cwiseAbs().maxCoeff());
	const double det = unit.determinant();
	m_valid = affine && std::isfinite(det) && det != 0.0;
	if (!m_valid)
		return;
	m_identity = toWorld == Eigen::Matrix4d::Identity();
	m_normalMatrix = unit.inverse().transpose();
}

void WorldPlacement::appendPoints(const std::vector<Eigen::Vector3d>& points, std::vector<Eigen::Vector3d>& out) const
{
	if (m_identity)
	{
		out.insert(out.end(), points.begin(), points.end());
		return;
	}
	out.reserve(out.size() + points.size());
	for (const Eigen::Vector3d& p : points)
		out.push_back(m_linear * p + m_translation);
}

void WorldPlacement::appendNormals(const std::vector<Eigen::Vector3d>& normals, std::vector<Eigen::Vector3d>& out) const
{
	// No copy for the identity: the normals an object holds need not be unit ones, and an object
	// in the world would otherwise hand on what every other placement makes unit or zero.
	out.reserve(out.size() + normals.size());
	for (const Eigen::Vector3d& n : normals)
	{
		// Brought near 1 first: the squares of a turned normal past about 1e154 overflow, and
		// below about 1e-154 they vanish.
		Eigen::Vector3d turned = m_normalMatrix * n;
		turned *= powerOfTwoScale(turned.cwiseAbs().maxCoeff());
		const double length = turned.norm();
		out.push_back(length > 0.0 && std::isfinite(length) ? Eigen::Vector3d(turned / length) : Eigen::Vector3d::Zero());
	}
}
}
