/*
 * Keeps the placement of an image grid in the world and composes the matrices between pixel,
 * texture, image and world coordinates. Each setter inverts its argument first and then stores
 * both directions, so the composing methods only multiply and never invert. A refused matrix
 * leaves the stored pair as it was.
 */
#include "host/lib/image/ImageDescriptorWorld.h"

#include "host/core/Log.h"
#include "host/lib/image/AffineInverse.h"

#include <algorithm>
#include <cmath>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.ImageDescriptorWorld";

// Compares the largest element difference with a tolerance scaled by the largest element of either
// side, but at least 1. With precision 1e-9 and a translation of 500, every element may differ by
// 5e-7, the rotation part included.
template <typename A, typename B>
bool near(const A& a, const B& b, double precision)
{
	const double magnitude = std::max({1.0, a.cwiseAbs().maxCoeff(), b.cwiseAbs().maxCoeff()});
	return (a - b).cwiseAbs().maxCoeff() <= precision * magnitude;
}
}

ImageDescriptorWorld::ImageDescriptorWorld() = default;

ImageDescriptorWorld::ImageDescriptorWorld(const ImageDescriptor& descriptor, const Eigen::Matrix4d& matrixToWorld)
	: ImageDescriptor(descriptor)
{
	setMatrixToWorld(matrixToWorld);
}

bool ImageDescriptorWorld::setMatrixToWorld(const Eigen::Matrix4d& matrix)
{
	Eigen::Matrix4d inverse;
	if (!invertAffineMatrix(matrix, inverse))
	{
		Log::log(Log::Error, category, "ImageDescriptorWorld::setMatrixToWorld: the matrix is not an invertible affine matrix");
		return false;
	}
	// The argument may refer to m_fromWorld, as when matrixFromWorld() is passed back in, so it is
	// read before that member is overwritten.
	m_toWorld = matrix;
	m_fromWorld = inverse;
	return true;
}

bool ImageDescriptorWorld::setMatrixFromWorld(const Eigen::Matrix4d& matrix)
{
	Eigen::Matrix4d inverse;
	if (!invertAffineMatrix(matrix, inverse))
	{
		Log::log(Log::Error, category, "ImageDescriptorWorld::setMatrixFromWorld: the matrix is not an invertible affine matrix");
		return false;
	}
	m_fromWorld = matrix;
	m_toWorld = inverse;
	return true;
}

Eigen::Matrix4d ImageDescriptorWorld::pixelToWorldMatrix() const
{
	// The right factor applies first: pixel to image, then image to world.
	return m_toWorld * pixelToImageMatrix();
}

Eigen::Matrix4d ImageDescriptorWorld::worldToPixelMatrix() const
{
	return imageToPixelMatrix() * m_fromWorld;
}

Eigen::Matrix4d ImageDescriptorWorld::textureToWorldMatrix() const
{
	// Texture coordinate t lies at (t − 0.5) · extent in image coordinates.
	const Eigen::Vector3d e = extent();
	// With an extent of 200, t = 0.25 gives 0.25 · 200 − 100 = −50.
	Eigen::Matrix4d textureToImage = Eigen::Matrix4d::Identity();
	textureToImage.topLeftCorner<3, 3>() = e.asDiagonal();
	textureToImage.topRightCorner<3, 1>() = -0.5 * e;
	return m_toWorld * textureToImage;
}

bool ImageDescriptorWorld::isApprox(const ImageDescriptorWorld& other, int flags, double precision) const
{
	if ((flags & CompareDimensions) && dimensions() != other.dimensions())
		return false;
	if ((flags & CompareChannels) && channels() != other.channels())
		return false;
	if ((flags & ComparePixelType) && pixelType() != other.pixelType())
		return false;
	// Shift and scale share one magnitude, so a shift of −1024 also widens the tolerance of the
	// scale to about 1e-6.
	if ((flags & CompareIntensityMapping) &&
		!near(Eigen::Vector2d(shift(), scale()), Eigen::Vector2d(other.shift(), other.scale()), precision))
		return false;
	if ((flags & CompareSpacing) && !near(spacing(), other.spacing(), precision))
		return false;
	// Comparing one direction is enough, because the other is derived from it.
	if ((flags & CompareMatrix) && !near(m_toWorld, other.m_toWorld, precision))
		return false;
	return true;
}
}
