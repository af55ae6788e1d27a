#pragma once

#include "host/core/Parameter.h"
#include "host/lib/data/DataComponent.h"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class SharedImage;
class SharedImageSet;

/// The projection geometry of an X-ray image set, one 3×4 matrix per frame (id "XRayProjection").
///
/// A matrix P takes a world point x (millimetres) to the pixel it falls on: (u·w, v·w, w) =
/// P·(x, 1), with w > 0 in front of the source. Pixel coordinates count pixels from the first
/// one, whose centre is (0, 0); they are not millimetres. Saved as "projections": the frames'
/// matrices row by row, twelve numbers per frame.
class XRayProjection : public DataComponent<XRayProjection>
{
public:
	using Matrix34 = Eigen::Matrix<double, 3, 4>;

	XRayProjection();
	XRayProjection(const XRayProjection& other);
	XRayProjection& operator=(const XRayProjection& other);
	bool operator==(const XRayProjection& other) const;

	static const char* const componentId;
	std::string id() const override { return componentId; }

	/// A count of numbers that is not a multiple of twelve, or a number that is not finite, is
	/// refused with an error and the matrices stay.
	void configure(const Properties* properties) override;

	int numFrames() const;
	/// The frame's matrix; none for a frame without one.
	std::optional<Matrix34> matrix(int frame) const;
	/// Replaces the matrices, one per frame; false (nothing changed) for a matrix that is not finite.
	bool setMatrices(const std::vector<Matrix34>& matrices);

	/// The pixel position of a world point; none behind the source (w ≤ 0) or without matrix.
	std::optional<Eigen::Vector2d> project(int frame, const Eigen::Vector3d& world) const;

	/// The component of an image set; null when it has none.
	static const XRayProjection* of(const SharedImageSet& images);

	/// Maps pixel coordinates (u, v, 0, 1) of an image to world coordinates.
	static Eigen::Matrix4d pixelToWorld(const SharedImage& image);

	Parameter<std::vector<double>> projections{"projections", {}, this};
};
}
