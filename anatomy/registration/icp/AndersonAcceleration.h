#pragma once

#include "anatomy/registration/icp/ICPUtils.h"

#include <Eigen/Core>

#include <deque>
#include <optional>
#include <vector>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
/// Anderson acceleration (type II) of a fixed-point iteration x ← g(x): from the last few points
/// and their images, the next point is the combination of the images whose residuals g − x
/// combine to the smallest one. A slow, steady iteration is extrapolated along its path; at a
/// fixed point of g the combination is that point, so the answer stays the iteration's own.
class AndersonAcceleration
{
public:
	/// `window`: how many earlier residual differences enter a combination.
	explicit AndersonAcceleration(int window = 5);

	/// Records the point `x` with its image `g` and returns the next point to evaluate; `g`
	/// itself while only one pair is known, or when the residuals give no usable combination.
	Eigen::VectorXd next(const Eigen::VectorXd& x, const Eigen::VectorXd& g);
	/// Records a pair without asking for a combination (a start that was not taken, whose image
	/// still tells how the iteration behaves there).
	void add(const Eigen::VectorXd& x, const Eigen::VectorXd& g);
	/// Forgets every recorded pair (after a step that made things worse).
	void reset();
	/// The pairs recorded since the last reset, at most `window` + 1.
	int size() const { return static_cast<int>(m_images.size()); }

private:
	int m_window;
	std::deque<Eigen::VectorXd> m_images;
	std::deque<Eigen::VectorXd> m_residuals;
};

/// Transforms of one deformation model as parameter vectors in which combinations stay transforms
/// of that model: per transform A = R·P (R a rotation, P symmetric), coded as R's rotation vector
/// and P − I, both times a length of the point set so that they compare with millimetres, and
/// where the transform puts the set's centre.
class TransformCoding
{
public:
	/// One coding per transform: the centre and extent of the points it moves.
	TransformCoding(DeformationModel model, std::vector<Eigen::Vector3d> centres, std::vector<double> lengths);

	/// The parameters of the transforms (one per coding); empty when one has no proper polar
	/// decomposition (a reflection or a collapse) or is not finite.
	std::optional<Eigen::VectorXd> encode(const std::vector<Eigen::Matrix4d>& transforms) const;
	/// The transforms of the parameters, with the model's constraints restored (a pure rotation,
	/// an isotropic scale, a unit determinant); empty when they make no proper transform.
	std::optional<std::vector<Eigen::Matrix4d>> decode(const Eigen::VectorXd& parameters) const;

	static constexpr int parametersPerTransform = 12;

private:
	DeformationModel m_model;
	std::vector<Eigen::Vector3d> m_centres;
	std::vector<double> m_lengths;
};
}
