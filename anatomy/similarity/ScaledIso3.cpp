/*
 * Implements the algebra of similarity transforms that may lack a centre: mapping points,
 * composing, inverting, conjugating and conversion to 4×4 matrices. Whether a centre is present
 * picks the formula throughout, since without one the stored rotation and scale must not act.
 * Moving a centre and conjugating both lean on composition, which takes the right-hand operand's
 * centre.
 */
#include "anatomy/similarity/ScaledIso3.h"

#include <Eigen/Geometry>
#include <cmath>

namespace Kestrion
{
namespace
{
Eigen::Matrix4d translationMatrix(const Eigen::Vector3d& v)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topRightCorner<3, 1>() = v;
	return m;
}
}

ScaledIso3::ScaledIso3(const std::optional<Eigen::Vector3d>& center)
	: m_orthogonal(Eigen::Matrix3d::Identity())
	, m_translation(Eigen::Vector3d::Zero())
	, m_scale(1.0)
	, m_center(center)
{
}

ScaledIso3::ScaledIso3(const Eigen::Vector3d& center, const Eigen::Matrix3d& orthogonal,
					   const Eigen::Vector3d& translation, double scale)
	: m_orthogonal(orthogonal)
	, m_translation(translation)
	, m_scale(scale)
	, m_center(center)
{
}

ScaledIso3 ScaledIso3::identity()
{
	return ScaledIso3(std::nullopt);
}

Eigen::Matrix3d ScaledIso3::linearPart() const
{
	return m_scale * m_orthogonal;
}

Eigen::Matrix3d ScaledIso3::effectiveOrthogonal() const
{
	return m_center ? m_orthogonal : Eigen::Matrix3d::Identity();
}

double ScaledIso3::effectiveScale() const
{
	return m_center ? m_scale : 1.0;
}

Eigen::Matrix3d ScaledIso3::effectiveLinearPart() const
{
	return effectiveScale() * effectiveOrthogonal();
}

void ScaledIso3::setCenter(const Eigen::Vector3d& p)
{
	m_center = p;
}

// The right-hand factor is an identity map centred at p, so the product acts as before but is
// written about p, with the image of p minus p as its translation.
void ScaledIso3::recenter(const Eigen::Vector3d& p)
{
	*this = *this * ScaledIso3(p);
}

Eigen::Vector3d ScaledIso3::operator*(const Eigen::Vector3d& x) const
{
	if (!m_center)
		return x + m_translation;
	return m_scale * (m_orthogonal * (x - *m_center)) + *m_center + m_translation;
}

ScaledIso3 ScaledIso3::operator*(const ScaledIso3& b) const
{
	// Starts with no centre, identity rotation and scale 1, so the branches below copy only parts
	// that act and a stored but inert rotation or scale is left behind.
	ScaledIso3 r = identity();
	const ScaledIso3& a = *this;
	if (a.m_center && b.m_center)
	{
		r.m_orthogonal = a.m_orthogonal * b.m_orthogonal;
		r.m_scale = a.m_scale * b.m_scale;
		r.m_center = b.m_center;
		// Chosen so that b's centre lands where a(b(centre)) puts it. If a scales by 2 about the
		// origin and b is an identity centred at (1,0,0), this gives 2 − 1 = 1, and (1,0,0) maps
		// to (2,0,0).
		r.m_translation = a.m_scale * (a.m_orthogonal * (*b.m_center + b.m_translation - *a.m_center)) + *a.m_center +
						  a.m_translation - *b.m_center;
	}
	else if (b.m_center)
	{
		r.m_orthogonal = b.m_orthogonal;
		r.m_scale = b.m_scale;
		r.m_center = b.m_center;
		r.m_translation = a.m_translation + b.m_translation;
	}
	else if (a.m_center)
	{
		r.m_orthogonal = a.m_orthogonal;
		r.m_scale = a.m_scale;
		// Shifting x by b's translation before a acts equals a acting about a centre shifted the
		// other way; adding both translations restores the rest.
		r.m_center = *a.m_center - b.m_translation;
		r.m_translation = a.m_translation + b.m_translation;
	}
	else
	{
		r.m_translation = a.m_translation + b.m_translation;
	}
	return r;
}

ScaledIso3 ScaledIso3::inverse() const
{
	ScaledIso3 r(m_center);
	if (m_center)
	{
		r.m_scale = 1.0 / m_scale;
		r.m_orthogonal = m_orthogonal.transpose();
	}
	// Solving y = s·R·(x − c) + c + t for x leaves −(1/s)·Rᵀ·t as translation about the same
	// centre. Without a centre r still holds scale 1 and identity, so this is plain −t.
	r.m_translation = -r.m_scale * (r.m_orthogonal * m_translation);
	return r;
}

ScaledIso3 ScaledIso3::conjugate(const ScaledIso3& b) const
{
	const ScaledIso3 r = (b * *this) * b.inverse();
	if (!m_center)
		return r;
	return r * ScaledIso3(b * *m_center);
}

Eigen::Matrix4d ScaledIso3::transMat() const
{
	return translationMatrix(m_translation);
}

Eigen::Matrix4d ScaledIso3::rotationMat() const
{
	if (!m_center)
		return Eigen::Matrix4d::Identity();
	Eigen::Matrix4d rotation = Eigen::Matrix4d::Identity();
	rotation.topLeftCorner<3, 3>() = m_orthogonal;
	return translationMatrix(*m_center) * rotation * translationMatrix(-*m_center);
}

Eigen::Matrix4d ScaledIso3::scaleMat() const
{
	if (!m_center)
		return Eigen::Matrix4d::Identity();
	Eigen::Matrix4d scaling = Eigen::Matrix4d::Identity();
	scaling.topLeftCorner<3, 3>() *= m_scale;
	return translationMatrix(*m_center) * scaling * translationMatrix(-*m_center);
}

bool ScaledIso3::allFinite() const
{
	return m_orthogonal.allFinite() && m_translation.allFinite() && std::isfinite(m_scale) && (!m_center || m_center->allFinite());
}

Eigen::Matrix4d ScaledIso3::toMatrix() const
{
	// The centre shifts between rotation and scaling cancel, leaving s·R·(x − c) + c + t.
	return transMat() * rotationMat() * scaleMat();
}
}
