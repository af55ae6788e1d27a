/*
 * Bounds are kept as two corners that grow point by point, with min above max standing for the
 * empty box. Measuring, containment and intersection test isValid before using the corners, and
 * transformed feeds the mapped corners through addPoint into a fresh box.
 */
#include "host/core/AlignedBox.h"

#include <limits>

namespace Kestrion::Geometry
{
// The inverted infinities let the first point win both comparisons: adding (1, 2, 3) sets both
// corners to it.
AlignedBox::AlignedBox()
	: m_min(Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity()))
	, m_max(Eigen::Vector3d::Constant(-std::numeric_limits<double>::infinity()))
{
}

AlignedBox::AlignedBox(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
	: AlignedBox()
{
	addPoint(a);
	addPoint(b);
}

bool AlignedBox::addPoint(const Eigen::Vector3d& p)
{
	if (p.hasNaN())
		return false;
	m_min = m_min.cwiseMin(p);
	m_max = m_max.cwiseMax(p);
	return true;
}

void AlignedBox::addBox(const AlignedBox& other)
{
	if (!other.isValid())
		return;
	m_min = m_min.cwiseMin(other.m_min);
	m_max = m_max.cwiseMax(other.m_max);
}

bool AlignedBox::isValid() const
{
	// Equality counts, so a box around a single point is valid with zero extent.
	return (m_min.array() <= m_max.array()).all();
}

Eigen::Vector3d AlignedBox::extent() const
{
	return isValid() ? Eigen::Vector3d(m_max - m_min) : Eigen::Vector3d::Zero();
}

Eigen::Vector3d AlignedBox::center() const
{
	// Halved before adding: the sum of two corners far out passes the largest double.
	return isValid() ? Eigen::Vector3d(0.5 * m_min + 0.5 * m_max) : Eigen::Vector3d::Zero();
}

bool AlignedBox::contains(const Eigen::Vector3d& p) const
{
	return isValid() && (p.array() >= m_min.array()).all() && (p.array() <= m_max.array()).all();
}

bool AlignedBox::contains(const AlignedBox& other) const
{
	return isValid() && other.isValid() && contains(other.m_min) && contains(other.m_max);
}

std::array<Eigen::Vector3d, 8> AlignedBox::corners() const
{
	std::array<Eigen::Vector3d, 8> out;
	int i = 0;
	for (int x = 0; x < 2; ++x)
		for (int y = 0; y < 2; ++y)
			for (int z = 0; z < 2; ++z)
				out[i++] = Eigen::Vector3d(x ? m_max.x() : m_min.x(), y ? m_max.y() : m_min.y(), z ? m_max.z() : m_min.z());
	return out;
}

AlignedBox AlignedBox::transformed(const Eigen::Matrix4d& m) const
{
	AlignedBox out;
	if (!isValid())
		return out;
	const bool finite = m_min.allFinite() && m_max.allFinite();
	// Mapping min and max alone is not enough: turned by 45 degrees, (0, 0) and (1, 1) land on one
	// axis and the width given by the other corners is lost.
	for (const auto& c : corners())
	{
		if (finite)
		{
			out.addPoint(m.topLeftCorner<3, 3>() * c + m.topRightCorner<3, 1>());
			continue;
		}
		// A corner at infinity times a zero of the matrix would be no number, and the corner
		// lost: an axis the matrix does not use adds nothing.
		Eigen::Vector3d p = m.topRightCorner<3, 1>();
		for (int i = 0; i < 3; ++i)
			for (int j = 0; j < 3; ++j)
				if (m(i, j) != 0.0)
					p[i] += m(i, j) * c[j];
		out.addPoint(p);
	}
	return out;
}

AlignedBox AlignedBox::intersection(const AlignedBox& other) const
{
	AlignedBox out;
	if (!isValid() || !other.isValid())
		return out;
	out.m_min = m_min.cwiseMax(other.m_min);
	out.m_max = m_max.cwiseMin(other.m_max);
	// [0, 1] and [2, 3] leave min 2 and max 1. Returning those corners would spoil later growth:
	// adding 5 would give [2, 5] instead of [5, 5].
	if (!out.isValid())
		return AlignedBox();
	return out;
}

bool AlignedBox::operator==(const AlignedBox& other) const
{
	if (!isValid() || !other.isValid())
		return isValid() == other.isValid();
	return m_min == other.m_min && m_max == other.m_max;
}
}
