#pragma once

#include <Eigen/Core>

namespace Kestrion::GL
{
/// What a view tells the objects that draw into it: its camera and its size in pixels.
///
/// Pixel coordinates run from the top-left corner of the view, x to the right and y down, with
/// pixel (i, j) covering [i, i + 1) × [j, j + 1). The eye looks along −z of the eye frame.
struct ViewState
{
	/// World to eye coordinates.
	Eigen::Matrix4d viewMatrix = Eigen::Matrix4d::Identity();
	/// Eye to clip coordinates.
	Eigen::Matrix4d projectionMatrix = Eigen::Matrix4d::Identity();
	/// Width and height in pixels.
	Eigen::Vector2i viewportSize = Eigen::Vector2i(1, 1);
	/// The plane that 2D drawing cuts with, as (n, d) with n·x + d = 0 and a unit n pointing to
	/// the eye: the slice of a slice view, the plane through the camera's focus facing the eye in
	/// a 3D view.
	Eigen::Vector4d plane = Eigen::Vector4d(0.0, 0.0, 1.0, 0.0);
	/// True for orthographic cameras, whose pixel size is the same at every depth.
	bool orthographic = true;

	Eigen::Matrix4d worldToClip() const { return projectionMatrix * viewMatrix; }
	/// The pixel position of a world point, with the window depth (0 near … 1 far) as z.
	Eigen::Vector3d project(const Eigen::Vector3d& world) const;
	/// The world direction towards the eye (orthographic), or from `world` towards the eye.
	Eigen::Vector3d towardsEye(const Eigen::Vector3d& world) const;
	/// World millimetres per pixel at a world point.
	double pixelSize(const Eigen::Vector3d& world) const;

	/// An orthographic camera centred on `center`, looking along `viewDirection` with `up` at the
	/// top, showing `height` millimetres vertically (the width follows the aspect ratio) and a
	/// depth range of `depth` millimetres centred on `center`.
	static ViewState orthographicCamera(const Eigen::Vector3d& center, const Eigen::Vector3d& viewDirection,
		const Eigen::Vector3d& up, double height, double depth, const Eigen::Vector2i& viewportSize);
	/// Whether those values give a camera: all finite, and directions that give a plane (neither
	/// is zero, and `up` is not along `viewDirection`). A direction may have any finite length.
	static bool orthographicCameraPossible(const Eigen::Vector3d& center, const Eigen::Vector3d& viewDirection,
		const Eigen::Vector3d& up, double height, double depth);
	/// `direction` at length 1, also where its squared length leaves the doubles (components
	/// beyond about 1e154 or below about 1e-154); a zero or non-finite one is given back as it is.
	static Eigen::Vector3d unitDirection(const Eigen::Vector3d& direction);
};
}
