#pragma once

#include <Eigen/Core>

#include <array>

namespace Kestrion::Geometry
{
/// Axis-aligned box of doubles. A default-constructed box holds no point (`isEmpty`); adding
/// points or boxes grows it. Points with a NaN coordinate are never added, so one bad vertex
/// cannot poison the bounds of a whole object.
class AlignedBox
{
public:
	AlignedBox();
	/// The smallest box holding both points (in any order).
	AlignedBox(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

	/// Grows the box to hold p; false (box unchanged) when p has a NaN coordinate.
	bool addPoint(const Eigen::Vector3d& p);
	/// Grows the box to hold the other one; an empty box adds nothing.
	void addBox(const AlignedBox& other);

	/// True once the box holds at least one point.
	bool isValid() const;
	bool isEmpty() const { return !isValid(); }

	const Eigen::Vector3d& min() const { return m_min; }
	const Eigen::Vector3d& max() const { return m_max; }
	/// max − min; zero for an empty box.
	Eigen::Vector3d extent() const;
	/// Midpoint of min and max; zero for an empty box.
	Eigen::Vector3d center() const;

	/// Closed test: points on the faces are inside. An empty box contains nothing.
	bool contains(const Eigen::Vector3d& p) const;
	bool contains(const AlignedBox& other) const;

	/// Corners in the order x outermost, z innermost, each running from min to max.
	std::array<Eigen::Vector3d, 8> corners() const;

	/// The box of the eight corners mapped by m (first three components of m · (p, 1), no
	/// perspective division; an axis m does not use adds nothing, also at infinity); empty stays
	/// empty.
	AlignedBox transformed(const Eigen::Matrix4d& m) const;

	/// The common part of both boxes; empty when they do not overlap. Touching boxes share a face.
	AlignedBox intersection(const AlignedBox& other) const;

	bool operator==(const AlignedBox& other) const;
	bool operator!=(const AlignedBox& other) const { return !(*this == other); }

private:
	Eigen::Vector3d m_min;
	Eigen::Vector3d m_max;
};
}
