#include "host/core/Plane.h"

#include "host/core/Log.h"

#include <cmath>
#include <limits>

namespace Kestrion::Geometry
{
Plane::Plane()
	: m_normal(0.0, 0.0, 1.0)
	, m_offset(0.0)
{
}

Plane::Plane(const Eigen::Vector3d& normal, double offset)
{
	// A normal whose squared length passes the largest double or falls below the smallest normal
	// one is scaled to its largest coordinate first; others are taken as they are.
	const double squared = normal.squaredNorm();
	const double scale = squared >= std::numeric_limits<double>::min() && std::isfinite(squared) ? 1.0 : normal.cwiseAbs().maxCoeff();
	const double length = (normal / scale).norm();
	// A plane farther from the origin than any double reaches has no offset.
	const double unitOffset = offset / scale / length;
	if (!(length > 0.0) || !std::isfinite(length) || !std::isfinite(offset) || !std::isfinite(unitOffset))
	{
		Log::logf(Log::Error, "Core.Geometry", "Failed to build a plane from the normal ({}, {}, {}) and the offset {}", normal.x(), normal.y(),
				  normal.z(), offset);
		m_normal = Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
		m_offset = std::numeric_limits<double>::quiet_NaN();
		return;
	}
	m_normal = normal / scale / length;
	m_offset = unitOffset;
}

Plane Plane::fromPointAndNormal(const Eigen::Vector3d& point, const Eigen::Vector3d& normal)
{
	// The constructor scales the offset with the normal, so the unnormalised product is right.
	return Plane(normal, -normal.dot(point));
}

Plane Plane::fromComputerVisionNormalForm(const Eigen::Vector4d& coefficients)
{
	return Plane(coefficients.head<3>(), coefficients[3]);
}

Eigen::Vector4d Plane::toComputerVisionNormalForm() const
{
	return Eigen::Vector4d(m_normal.x(), m_normal.y(), m_normal.z(), m_offset);
}

bool Plane::isValid() const
{
	return !m_normal.hasNaN() && !std::isnan(m_offset);
}

double Plane::signedDistance(const Eigen::Vector3d& p) const
{
	return m_normal.dot(p) + m_offset;
}

Eigen::Vector3d Plane::projection(const Eigen::Vector3d& p) const
{
	return p - signedDistance(p) * m_normal;
}
}
