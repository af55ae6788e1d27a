/*
 * Does the camera arithmetic of a view: builds orthographic cameras and answers where a world
 * point lands, which way the eye is and how large a pixel is there. The answers are derived from
 * the two matrices and the viewport at each call, so changed fields take effect at once. Callers
 * check their values with `orthographicCameraPossible` before `orthographicCamera`, which does not
 * test them itself.
 */
#include "host/lib/display/ViewState.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace Kestrion::GL
{
Eigen::Vector3d ViewState::project(const Eigen::Vector3d& world) const
{
	const Eigen::Vector4d clip = worldToClip() * world.homogeneous();
	const Eigen::Vector3d ndc = clip.head<3>() / clip.w();
	// Moves −1 … 1 to pixels with y turned over, and depth to 0 … 1. In a 200 × 100 view the
	// centre (0, 0, 0) becomes (100, 50, 0.5).
	return Eigen::Vector3d((ndc.x() + 1.0) * 0.5 * viewportSize.x(), (1.0 - ndc.y()) * 0.5 * viewportSize.y(),
		(ndc.z() + 1.0) * 0.5);
}

Eigen::Vector3d ViewState::towardsEye(const Eigen::Vector3d& world) const
{
	const Eigen::Matrix4d eyeToWorld = viewMatrix.inverse();
	// An orthographic eye has one direction for the whole view, its +z axis in the third column. A
	// perspective one has a position, in the fourth column.
	if (orthographic)
		return eyeToWorld.block<3, 1>(0, 2).normalized();
	return (eyeToWorld.block<3, 1>(0, 3) - world).normalized();
}

double ViewState::pixelSize(const Eigen::Vector3d& world) const
{
	// Distance between the projections of two points one millimetre apart across the view.
	const Eigen::Matrix4d eyeToWorld = viewMatrix.inverse();
	// A step along the eye's x axis keeps the depth, so perspective does not distort the measure.
	// If the points land 4 pixels apart, a pixel is 0.25 millimetres; if they coincide, the answer
	// is 1.
	const Eigen::Vector3d across = eyeToWorld.block<3, 1>(0, 0).normalized();
	const double pixels = (project(world + across) - project(world)).head<2>().norm();
	return pixels > 0.0 ? 1.0 / pixels : 1.0;
}

Eigen::Vector3d ViewState::unitDirection(const Eigen::Vector3d& direction)
{
	const double length = direction.norm();
	// Within these bounds the squared length stays between about 1e-300 and 1e300, so it neither
	// overflows nor loses digits.
	if (length > 1e-150 && length < 1e150)
		return direction / length;
	const double largest = direction.cwiseAbs().maxCoeff();
	if (!(largest > 0.0) || !std::isfinite(largest))
		return direction;
	// Brings the largest component to 1 before squaring: (3e200, 4e200, 0) becomes (0.75, 1, 0)
	// with length 1.25, and so (0.6, 0.8, 0).
	const Eigen::Vector3d scaled = direction / largest;
	return scaled / scaled.norm();
}

bool ViewState::orthographicCameraPossible(const Eigen::Vector3d& center, const Eigen::Vector3d& viewDirection,
	const Eigen::Vector3d& up, double height, double depth)
{
	const Eigen::Vector3d eye = unitDirection(viewDirection);
	const Eigen::Vector3d top = unitDirection(up);
	// For unit vectors the length of the cross product is the sine of their angle, near 0 when
	// they are parallel or opposite. A zero direction comes back as zero and fails the same test.
	return center.allFinite() && eye.allFinite() && top.allFinite() && std::isfinite(height) && std::isfinite(depth) &&
		   eye.cross(top).norm() > 1e-9;
}

ViewState ViewState::orthographicCamera(const Eigen::Vector3d& center, const Eigen::Vector3d& viewDirection,
	const Eigen::Vector3d& up, double height, double depth, const Eigen::Vector2i& viewportSize)
{
	ViewState state;
	state.viewportSize = viewportSize.cwiseMax(1);
	const Eigen::Vector3d back = -unitDirection(viewDirection);  // eye +z
	const Eigen::Vector3d right = unitDirection(up).cross(back).normalized();
	// Worked out anew rather than taken from `up`, which may lean towards the view direction; this
	// makes the three axes perpendicular.
	const Eigen::Vector3d top = back.cross(right);
	Eigen::Matrix4d eyeToWorld = Eigen::Matrix4d::Identity();
	eyeToWorld.block<3, 1>(0, 0) = right;
	eyeToWorld.block<3, 1>(0, 1) = top;
	eyeToWorld.block<3, 1>(0, 2) = back;
	eyeToWorld.block<3, 1>(0, 3) = center;
	Eigen::Matrix4d worldToEye = Eigen::Matrix4d::Identity();
	worldToEye.block<3, 3>(0, 0) = eyeToWorld.block<3, 3>(0, 0).transpose();
	// The inverse of a rotation is its transpose, and this translation puts `center` at the eye's
	// origin, the middle of the depth range.
	worldToEye.block<3, 1>(0, 3) = -worldToEye.block<3, 3>(0, 0) * center;
	state.viewMatrix = worldToEye;

	// The lower bounds on height and depth keep the divisions below finite for zero or negative
	// values.
	const double halfHeight = std::max(height, 1e-6) * 0.5;
	const double halfWidth = halfHeight * state.viewportSize.x() / state.viewportSize.y();
	const double halfDepth = std::max(depth, 1e-6) * 0.5;
	Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
	projection(0, 0) = 1.0 / halfWidth;
	projection(1, 1) = 1.0 / halfHeight;
	// Eye z from +halfDepth (near) to −halfDepth (far) onto −1 … 1.
	projection(2, 2) = -1.0 / halfDepth;
	state.projectionMatrix = projection;
	state.plane = Eigen::Vector4d(back.x(), back.y(), back.z(), -back.dot(center));
	state.orthographic = true;
	return state;
}
}
