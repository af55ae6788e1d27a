#pragma once

#include <Eigen/Core>

#include <vector>

namespace Kestrion
{
/// Carries points and normals of an object into the world by its matrix to world. The identity
/// (the usual case for objects already in the world) copies the points without arithmetic.
class WorldPlacement
{
public:
	explicit WorldPlacement(const Eigen::Matrix4d& toWorld);

	/// False for a matrix that is not finite, not affine or singular.
	bool valid() const { return m_valid; }

	/// Appends the mapped points to `out`.
	void appendPoints(const std::vector<Eigen::Vector3d>& points, std::vector<Eigen::Vector3d>& out) const;
	/// Appends the normals turned by the inverse transpose and made unit length again, whatever
	/// their size (a zero normal stays zero, one that is not finite becomes zero).
	void appendNormals(const std::vector<Eigen::Vector3d>& normals, std::vector<Eigen::Vector3d>& out) const;

private:
	Eigen::Matrix3d m_linear;
	Eigen::Vector3d m_translation;
	Eigen::Matrix3d m_normalMatrix;
	bool m_identity = false;
	bool m_valid = false;
};
}
