/*
 * Speeds up a repeated fit by extrapolating its transforms as plain vectors. `TransformCoding`
 * turns transforms into twelve numbers each and back, and `AndersonAcceleration` corrects the
 * latest image by past image differences, weighted so that the matching residual differences
 * cancel as much as possible of the latest residual. The two classes share no state, so vectors
 * must keep one layout while a history lasts. When no usable combination exists, `next` falls back
 * to the plain image, while the coding reports failure with an empty optional.
 */
#include "anatomy/registration/icp/AndersonAcceleration.h"

#include "host/lib/math/SmallDecompositions.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <cmath>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
AndersonAcceleration::AndersonAcceleration(int window)
	: m_window(std::max(window, 1))
{
}

void AndersonAcceleration::reset()
{
	m_images.clear();
	m_residuals.clear();
}

void AndersonAcceleration::add(const Eigen::VectorXd& x, const Eigen::VectorXd& g)
{
	// Differences between vectors of unequal length are undefined, so a new length starts a new
	// history.
	if (!m_images.empty() && m_images.back().size() != g.size())
		reset();
	m_images.push_back(g);
	m_residuals.push_back(g - x);
	// A window of 5 keeps 6 pairs, which give 5 differences. Both deques shrink together so that
	// one index means the same step in each.
	while (static_cast<int>(m_images.size()) > m_window + 1)
	{
		m_images.pop_front();
		m_residuals.pop_front();
	}
}

Eigen::VectorXd AndersonAcceleration::next(const Eigen::VectorXd& x, const Eigen::VectorXd& g)
{
	// Recording first makes `m_residuals.back()` the residual of this very pair.
	add(x, g);
	const int m = size() - 1;
	if (m < 1)
		return g;
	// Least squares of the latest residual on the residual differences, by modified Gram–Schmidt:
	// a difference that adds no new direction (relative to its own length) is left out, which
	// keeps the combination well conditioned when the iteration moves along a line.
	const Eigen::Index p = g.size();
	Eigen::MatrixXd q(p, m);
	Eigen::MatrixXd r = Eigen::MatrixXd::Zero(m, m);
	// Maps each packed column of `q` to its difference, since skipped differences leave no gap.
	std::vector<int> kept;
	for (int j = 0; j < m; ++j)
	{
		Eigen::VectorXd column = m_residuals[static_cast<size_t>(j) + 1] - m_residuals[static_cast<size_t>(j)];
		const double length = column.norm();
		for (size_t k = 0; k < kept.size(); ++k)
		{
			const double c = q.col(static_cast<Eigen::Index>(k)).dot(column);
			// If this difference is then skipped, the next candidate overwrites the same column of
			// `r`.
			r(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(kept.size())) = c;
			column -= c * q.col(static_cast<Eigen::Index>(k));
		}
		const double rest = column.norm();
		// The negated comparisons also reject NaN.
		if (!(length > 0.0) || !(rest > 1e-10 * length) || !std::isfinite(rest))
			continue;
		q.col(static_cast<Eigen::Index>(kept.size())) = column / rest;
		r(static_cast<Eigen::Index>(kept.size()), static_cast<Eigen::Index>(kept.size())) = rest;
		kept.push_back(j);
	}
	if (kept.empty())
		return g;
	const auto n = static_cast<Eigen::Index>(kept.size());
	const Eigen::VectorXd qf = q.leftCols(n).transpose() * m_residuals.back();
	Eigen::VectorXd gamma(n);
	// Back substitution runs from the last row up; each diagonal entry is a `rest` above zero.
	for (Eigen::Index i = n - 1; i >= 0; --i)
	{
		double sum = qf(i);
		for (Eigen::Index k = i + 1; k < n; ++k)
			sum -= r(i, k) * gamma(k);
		gamma(i) = sum / r(i, i);
	}
	Eigen::VectorXd out = g;
	for (Eigen::Index i = 0; i < n; ++i)
	{
		const auto j = static_cast<size_t>(kept[static_cast<size_t>(i)]);
		// For g(x) = 0.5x + 1 from 0 and then 1, the images are 1 and 1.5, the residuals 1 and
		// 0.5; gamma is -1 and the result 2, the fixed point.
		out -= gamma(i) * (m_images[j + 1] - m_images[j]);
	}
	return out.allFinite() ? out : g;
}

TransformCoding::TransformCoding(DeformationModel model, std::vector<Eigen::Vector3d> centres, std::vector<double> lengths)
	: m_model(model)
	, m_centres(std::move(centres))
	, m_lengths(std::move(lengths))
{
	// `decode` divides by these lengths, so an unusable one becomes 1.
	for (double& l : m_lengths)
		if (!(l > 0.0) || !std::isfinite(l))
			l = 1.0;
}

std::optional<Eigen::VectorXd> TransformCoding::encode(const std::vector<Eigen::Matrix4d>& transforms) const
{
	if (transforms.size() != m_centres.size())
		return std::nullopt;
	Eigen::VectorXd out(static_cast<Eigen::Index>(transforms.size()) * parametersPerTransform);
	for (size_t i = 0; i < transforms.size(); ++i)
	{
		const Eigen::Matrix4d& t = transforms[i];
		if (!t.allFinite())
			return std::nullopt;
		const Eigen::Matrix3d a = t.topLeftCorner<3, 3>();
		// A positive determinant makes U·Vᵀ a proper rotation, without reflection; NaN fails here
		// too.
		if (!(a.determinant() > 0.0))
			return std::nullopt;
		// Polar decomposition A = R·P from the singular value decomposition A = U Σ Vᵀ.
		const Svd3 svd = singularValueDecomposition(a);
		const Eigen::Matrix3d rotation = svd.u * svd.v.transpose();
		const Eigen::Matrix3d stretch = svd.v * svd.singularValues.asDiagonal() * svd.v.transpose();
		const Eigen::AngleAxisd axisAngle(rotation);
		const double l = m_lengths[i];
		auto p = out.segment<parametersPerTransform>(static_cast<Eigen::Index>(i) * parametersPerTransform);
		p.head<3>() = l * axisAngle.angle() * axisAngle.axis();
		const Eigen::Matrix3d s = l * (stretch - Eigen::Matrix3d::Identity());
		// P is symmetric, so six entries suffice; `decode` reads them back in this order.
		p.segment<6>(3) << s(0, 0), s(1, 1), s(2, 2), s(0, 1), s(0, 2), s(1, 2);
		// Storing the centre's image rather than the translation column keeps a turn about the
		// centre out of these three numbers.
		p.tail<3>() = a * m_centres[i] + t.topRightCorner<3, 1>();
	}
	return out.allFinite() ? std::optional<Eigen::VectorXd>(out) : std::nullopt;
}

std::optional<std::vector<Eigen::Matrix4d>> TransformCoding::decode(const Eigen::VectorXd& parameters) const
{
	if (parameters.size() != static_cast<Eigen::Index>(m_centres.size()) * parametersPerTransform || !parameters.allFinite())
		return std::nullopt;
	std::vector<Eigen::Matrix4d> out(m_centres.size(), Eigen::Matrix4d::Identity());
	for (size_t i = 0; i < m_centres.size(); ++i)
	{
		const auto p = parameters.segment<parametersPerTransform>(static_cast<Eigen::Index>(i) * parametersPerTransform);
		const double l = m_lengths[i];
		const Eigen::Vector3d v = p.head<3>() / l;
		const double angle = v.norm();
		// A zero vector has no axis to normalise.
		const Eigen::Matrix3d rotation = angle > 0.0 ? Eigen::AngleAxisd(angle, v / angle).toRotationMatrix() : Eigen::Matrix3d::Identity();
		Eigen::Matrix3d stretch;
		stretch << p(3), p(6), p(7), p(6), p(4), p(8), p(7), p(8), p(5);
		stretch = Eigen::Matrix3d::Identity() + stretch / l;
		// A linear combination can leave the model, so the parts it does not allow are dropped
		// here.
		switch (m_model)
		{
		case Translation:
			out[i].topLeftCorner<3, 3>().setIdentity();
			break;
		case Rigid:
			out[i].topLeftCorner<3, 3>() = rotation;
			break;
		case RigidScaling:
			out[i].topLeftCorner<3, 3>() = (stretch.trace() / 3.0) * rotation;
			break;
		case VolumePreserving:
		{
			const double det = stretch.determinant();
			if (!(det > 0.0))
				return std::nullopt;
			// A determinant of 8 divides the matrix by 2, which brings it to 1.
			out[i].topLeftCorner<3, 3>() = rotation * stretch / std::cbrt(det);
			break;
		}
		default:
			out[i].topLeftCorner<3, 3>() = rotation * stretch;
			break;
		}
		const Eigen::Matrix3d a = out[i].topLeftCorner<3, 3>();
		// Extrapolation can push a scale through zero: -0.2 gives a determinant of -0.008, and the
		// whole vector is refused.
		if (!(a.determinant() > 0.0))
			return std::nullopt;
		out[i].topRightCorner<3, 1>() = p.tail<3>() - a * m_centres[i];
		if (!out[i].allFinite())
			return std::nullopt;
	}
	return out;
}
}
