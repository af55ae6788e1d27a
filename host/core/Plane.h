#pragma once

#include <Eigen/Core>

namespace Kestrion::Geometry
{
/// Oriented plane {x : n·x + d = 0} with a unit normal n and the offset d, so that n·x + d is
/// the signed distance of x (positive on the side the normal points to).
///
/// A plane built from a normal of zero length or with a non-finite value, or lying farther from the
/// origin than a double reaches, is not valid: its normal and offset are NaN, every distance and
/// projection is NaN, and an error is logged.
class Plane
{
public:
	/// The plane z = 0 with the normal (0, 0, 1).
	Plane();
	/// The normal need not be of unit length; normal and offset are scaled together.
	Plane(const Eigen::Vector3d& normal, double offset);

	static Plane fromPointAndNormal(const Eigen::Vector3d& point, const Eigen::Vector3d& normal);
	/// From (a, b, c, d) with a·x + b·y + c·z + d = 0; (a, b, c) need not be of unit length.
	static Plane fromComputerVisionNormalForm(const Eigen::Vector4d& coefficients);
	/// (n, d) with the unit normal.
	Eigen::Vector4d toComputerVisionNormalForm() const;

	bool isValid() const;
	const Eigen::Vector3d& normal() const { return m_normal; }
	double offset() const { return m_offset; }

	double signedDistance(const Eigen::Vector3d& p) const;
	/// The point of the plane nearest to p.
	Eigen::Vector3d projection(const Eigen::Vector3d& p) const;
	/// The point of the plane nearest to the origin.
	Eigen::Vector3d pointOnPlane() const { return -m_offset * m_normal; }

private:
	Eigen::Vector3d m_normal;
	double m_offset;
};
}
