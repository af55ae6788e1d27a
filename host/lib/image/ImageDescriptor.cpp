/*
 * Guards the size, spacing and intensity mapping of an image and derives coordinates, counts and
 * allocation limits from them. Setters check their whole input before writing a field, while the
 * constructors replace negative sizes by 0. The counts build on one another, from voxels to
 * elements to bytes, and an overflow in one becomes a 0 that carries through to the next. The
 * allocation check relies on this to recognise sizes that do not fit.
 */
#include "host/lib/image/ImageDescriptor.h"

#include "host/core/Log.h"

#include <cmath>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.ImageDescriptor";

// Product of non-negative factors; false when it does not fit in 64 bits.
bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& out)
{
	// The built-in returns true on overflow, hence the negation. In that case out holds a wrapped
	// product that callers must not use.
	return !__builtin_mul_overflow(a, b, &out);
}

int nonNegative(int value, const char* what)
{
	if (value >= 0)
		return value;
	Log::logf(Log::Error, category, "ImageDescriptor: negative {} {} taken as 0", what, value);
	return 0;
}
}

ImageDescriptor::ImageDescriptor() = default;

ImageDescriptor::ImageDescriptor(PixelType type, int width, int height, int slices, int channels)
	: m_type(type)
	, m_dimensions(nonNegative(width, "width"), nonNegative(height, "height"), nonNegative(slices, "slice count"))
	, m_channels(nonNegative(channels, "channel count"))
{
}

ImageDescriptor::ImageDescriptor(PixelType type, const Eigen::Vector3i& dimensions, int channels)
	: ImageDescriptor(type, dimensions.x(), dimensions.y(), dimensions.z(), channels)
{
}

bool ImageDescriptor::setDimensions(const Eigen::Vector3i& dimensions, int channels)
{
	if (dimensions.minCoeff() < 0 || channels < 0)
	{
		Log::logf(Log::Error, category, "ImageDescriptor::setDimensions: refused {}x{}x{} with {} channels", dimensions.x(),
			dimensions.y(), dimensions.z(), channels);
		return false;
	}
	m_dimensions = dimensions;
	// A count of 0 means keep the present one, so resizing a three-channel image leaves it at
	// three. Only setChannels can set the count to 0 afterwards.
	if (channels > 0)
		m_channels = channels;
	return true;
}

bool ImageDescriptor::setChannels(int channels)
{
	if (channels < 0)
	{
		Log::logf(Log::Error, category, "ImageDescriptor::setChannels: refused {} channels", channels);
		return false;
	}
	m_channels = channels;
	return true;
}

bool ImageDescriptor::setSpacing(const Eigen::Vector3d& spacing, bool metric)
{
	// NaN would slip through the comparison with 0, so finiteness is tested too. Positive spacing
	// is what lets imageToPixel divide by it.
	for (int i = 0; i < 3; ++i)
		if (!std::isfinite(spacing[i]) || spacing[i] <= 0.0)
		{
			Log::logf(Log::Error, category, "ImageDescriptor::setSpacing: refused spacing {} {} {} (must be finite and positive)",
				spacing.x(), spacing.y(), spacing.z());
			return false;
		}
	m_spacing = spacing;
	m_metric = metric;
	return true;
}

Eigen::Vector3d ImageDescriptor::extent() const
{
	return m_dimensions.cast<double>().cwiseProduct(m_spacing);
}

bool ImageDescriptor::setShiftScale(double shift, double scale)
{
	// A scale of 0 would make storageToOriginal divide by zero. A negative scale is accepted and
	// reverses the order of intensities.
	if (!std::isfinite(shift) || !std::isfinite(scale) || scale == 0.0)
	{
		Log::logf(Log::Error, category, "ImageDescriptor::setShiftScale: refused shift {} and scale {}", shift, scale);
		return false;
	}
	m_shift = shift;
	m_scale = scale;
	return true;
}

Eigen::Vector3d ImageDescriptor::pixelToImage(const Eigen::Vector3d& pixel) const
{
	// The grid centre in pixel coordinates: width 4 gives 1.5, so with spacing 2 voxel 0 lies at
	// -3 and voxel 3 at +3.
	const Eigen::Vector3d centre = (m_dimensions.cast<double>() - Eigen::Vector3d::Ones()) * 0.5;
	return (pixel - centre).cwiseProduct(m_spacing);
}

Eigen::Vector3d ImageDescriptor::imageToPixel(const Eigen::Vector3d& image) const
{
	const Eigen::Vector3d centre = (m_dimensions.cast<double>() - Eigen::Vector3d::Ones()) * 0.5;
	// Reverses pixelToImage step by step, dividing before the centre is added: with width 4 and
	// spacing 2, -3 becomes -1.5 + 1.5 = 0.
	return image.cwiseQuotient(m_spacing) + centre;
}

Eigen::Matrix4d ImageDescriptor::pixelToImageMatrix() const
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = m_spacing.asDiagonal();
	// The translation is where pixel 0 lands, taken from the function itself so that matrix and
	// function cannot drift apart.
	m.topRightCorner<3, 1>() = pixelToImage(Eigen::Vector3d::Zero());
	return m;
}

Eigen::Matrix4d ImageDescriptor::imageToPixelMatrix() const
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = m_spacing.cwiseInverse().asDiagonal();
	// The translation is the pixel position of the image origin, which is the grid centre.
	m.topRightCorner<3, 1>() = imageToPixel(Eigen::Vector3d::Zero());
	return m;
}

std::uint64_t ImageDescriptor::numberOfVoxels() const
{
	std::uint64_t xy = 0;
	std::uint64_t xyz = 0;
	// The casts rely on dimensions never being negative. Two int sizes always multiply within 64
	// bits, so only the slice count can cause an overflow.
	if (!multiply(static_cast<std::uint64_t>(m_dimensions.x()), static_cast<std::uint64_t>(m_dimensions.y()), xy) ||
		!multiply(xy, static_cast<std::uint64_t>(m_dimensions.z()), xyz))
		return 0;
	return xyz;
}

std::uint64_t ImageDescriptor::numberOfElements() const
{
	std::uint64_t elements = 0;
	return multiply(numberOfVoxels(), static_cast<std::uint64_t>(m_channels), elements) ? elements : 0;
}

std::uint64_t ImageDescriptor::byteSize() const
{
	std::uint64_t bytes = 0;
	return multiply(numberOfElements(), typeSize(), bytes) ? bytes : 0;
}

Eigen::Vector4i ImageDescriptor::coord(std::uint64_t index) const
{
	// Besides empty images this catches overflowing ones, and it guarantees that none of the
	// divisors below is 0.
	if (numberOfElements() == 0)
		return Eigen::Vector4i::Zero();
	const auto c = static_cast<std::uint64_t>(m_channels);
	const auto x = static_cast<std::uint64_t>(m_dimensions.x());
	const auto y = static_cast<std::uint64_t>(m_dimensions.y());
	// Peels off the factors of index() from the innermost outwards. For X = 4, Y = 3 and C = 2,
	// index 35 gives channel 1 and voxel 17, then x = 1 with 4 rows left, then y = 1 and z = 1. An
	// index past the end is not caught and gives a z beyond the last slice.
	std::uint64_t voxel = index / c;
	Eigen::Vector4i out;
	out[3] = static_cast<int>(index % c);
	out[0] = static_cast<int>(voxel % x);
	voxel /= x;
	out[1] = static_cast<int>(voxel % y);
	out[2] = static_cast<int>(voxel / y);
	return out;
}

std::string ImageDescriptor::allocationError() const
{
	if (!hasMemoryImage(m_type))
		return fmt::format("pixel type {} has no memory image", pixelTypeCode(m_type));
	if (m_dimensions.minCoeff() < 1 || m_channels < 1)
		return fmt::format("{}x{}x{} voxels with {} channels hold no element", m_dimensions.x(), m_dimensions.y(),
			m_dimensions.z(), m_channels);
	// Empty sizes have been ruled out above, so a 0 here can only mean overflow. Swapping the two
	// checks would report an empty image as too large.
	const std::uint64_t voxels = numberOfVoxels();
	if (voxels == 0 || voxels > maxVoxels)
		return fmt::format("{}x{}x{} voxels exceed the limit of {} voxels", m_dimensions.x(), m_dimensions.y(),
			m_dimensions.z(), maxVoxels);
	// The limit itself is still allowed: 2^34 voxels with 16 channels of 4 bytes take exactly 2^40
	// bytes and pass, a 17th channel does not.
	const std::uint64_t bytes = byteSize();
	if (bytes == 0 || bytes > maxBytes)
		return fmt::format("{}x{}x{} voxels with {} channels of {} bytes exceed the limit of {} bytes", m_dimensions.x(),
			m_dimensions.y(), m_dimensions.z(), m_channels, typeSize(), maxBytes);
	return {};
}

bool ImageDescriptor::isPixelBufferCompatible(const ImageDescriptor& other) const
{
	return m_type == other.m_type && m_dimensions == other.m_dimensions && m_channels == other.m_channels;
}

bool ImageDescriptor::operator==(const ImageDescriptor& other) const
{
	// The doubles are compared exactly, without a tolerance, so spacings that differ only by
	// rounding make two descriptors unequal.
	return isPixelBufferCompatible(other) && m_spacing == other.m_spacing && m_metric == other.m_metric &&
		   m_shift == other.m_shift && m_scale == other.m_scale;
}
}
