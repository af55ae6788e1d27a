#pragma once

#include <Eigen/Core>

#include <optional>

namespace Kestrion
{
/// Similarity transform of 3D space with an optional centre.
/// With a centre c it maps x to scale·R·(x − c) + c + translation. Without a centre it is the pure
/// translation x + translation: R and scale are then kept but act nowhere except in `linearPart()`.
class ScaledIso3
{
public:
	/// R = identity, t = 0, s = 1, the given centre (present or not).
	explicit ScaledIso3(const std::optional<Eigen::Vector3d>& center);
	ScaledIso3(const Eigen::Vector3d& center, const Eigen::Matrix3d& orthogonal, const Eigen::Vector3d& translation,
			   double scale);

	/// The identity map: no centre.
	static ScaledIso3 identity();

	Eigen::Matrix3d& orthogonal() { return m_orthogonal; }
	const Eigen::Matrix3d& orthogonal() const { return m_orthogonal; }
	Eigen::Vector3d& translation() { return m_translation; }
	const Eigen::Vector3d& translation() const { return m_translation; }
	double& scale() { return m_scale; }
	const double& scale() const { return m_scale; }
	const std::optional<Eigen::Vector3d>& center() const { return m_center; }

	/// scale·R, whether or not a centre is present.
	Eigen::Matrix3d linearPart() const;
	/// What acts on points: R and scale with a centre, the identity and 1 without one (a stored
	/// R or scale of a translation-only transform is inert and must not leak into results).
	Eigen::Matrix3d effectiveOrthogonal() const;
	double effectiveScale() const;
	/// effectiveScale·effectiveOrthogonal: how the map moves a difference vector.
	Eigen::Matrix3d effectiveLinearPart() const;

	/// Makes p the centre; R, t and s stay, so the map changes.
	void setCenter(const Eigen::Vector3d& p);
	/// Moves the centre to p without changing the map (a translation-only transform drops its R and s).
	void recenter(const Eigen::Vector3d& p);

	/// Maps a point.
	Eigen::Vector3d operator*(const Eigen::Vector3d& x) const;
	/// Composition: (a * b)(x) = a(b(x)); the result takes b's centre when b has one.
	ScaledIso3 operator*(const ScaledIso3& b) const;
	/// Inverse map (no check for a zero scale).
	ScaledIso3 inverse() const;
	/// b * this * b.inverse(), centred at b's image of this transform's centre when it has one.
	ScaledIso3 conjugate(const ScaledIso3& b) const;
	/// True when every stored number (centre included) is finite.
	bool allFinite() const;

	/// Translation by t.
	Eigen::Matrix4d transMat() const;
	/// Rotation about the centre; identity without a centre.
	Eigen::Matrix4d rotationMat() const;
	/// Uniform scaling about the centre; identity without a centre.
	Eigen::Matrix4d scaleMat() const;
	/// transMat · rotationMat · scaleMat: the homogeneous form of the point map.
	Eigen::Matrix4d toMatrix() const;

private:
	Eigen::Matrix3d m_orthogonal;
	Eigen::Vector3d m_translation;
	double m_scale;
	std::optional<Eigen::Vector3d> m_center;
};
}
