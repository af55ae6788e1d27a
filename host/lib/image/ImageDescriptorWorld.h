#pragma once

#include "host/lib/image/ImageDescriptor.h"

#include <Eigen/Core>

namespace Kestrion
{
/// An image grid placed in the world: a descriptor together with the matrix from image
/// coordinates (millimetres, centred, see `ImageDescriptor`) to world coordinates.
///
/// Both directions are stored and every setter writes both, so `matrixToWorld` and
/// `matrixFromWorld` are always inverses of each other. A matrix that is not finite or not
/// invertible (or has a projective last row) is refused with an error.
class ImageDescriptorWorld : public ImageDescriptor
{
public:
	/// What `isApprox` compares; combine with |.
	enum CompareFlags : int
	{
		CompareDimensions = 1,
		CompareChannels = 2,
		ComparePixelType = 4,
		CompareIntensityMapping = 8,
		CompareSpacing = 64,
		CompareMatrix = 4096,
		CompareAll = CompareDimensions | CompareChannels | ComparePixelType | CompareIntensityMapping | CompareSpacing |
					 CompareMatrix
	};

	/// Default descriptor, identity placement.
	ImageDescriptorWorld();
	/// `matrixToWorld` maps image to world coordinates; a refused matrix leaves the identity.
	explicit ImageDescriptorWorld(const ImageDescriptor& descriptor,
		const Eigen::Matrix4d& matrixToWorld = Eigen::Matrix4d::Identity());

	const ImageDescriptor& descriptor() const { return *this; }
	ImageDescriptor& descriptor() { return *this; }
	void setDescriptor(const ImageDescriptor& descriptor) { static_cast<ImageDescriptor&>(*this) = descriptor; }

	/// Image to world.
	const Eigen::Matrix4d& matrixToWorld() const { return m_toWorld; }
	/// World to image.
	const Eigen::Matrix4d& matrixFromWorld() const { return m_fromWorld; }
	bool setMatrixToWorld(const Eigen::Matrix4d& matrix);
	bool setMatrixFromWorld(const Eigen::Matrix4d& matrix);

	/// Continuous pixel coordinates (voxel centres at integers) to world, and back.
	Eigen::Matrix4d pixelToWorldMatrix() const;
	Eigen::Matrix4d worldToPixelMatrix() const;
	/// Texture coordinates ([0, 1] over the whole grid, texel centres at (i + 0.5)/X) to world.
	Eigen::Matrix4d textureToWorldMatrix() const;

	/// True when the fields chosen by `flags` agree: sizes and pixel type exactly, spacing,
	/// intensity mapping and matrix within `precision` (relative to magnitudes above 1).
	bool isApprox(const ImageDescriptorWorld& other, int flags = CompareAll, double precision = 1e-9) const;

private:
	Eigen::Matrix4d m_toWorld = Eigen::Matrix4d::Identity();
	Eigen::Matrix4d m_fromWorld = Eigen::Matrix4d::Identity();
};
}
