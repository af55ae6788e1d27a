#pragma once

#include "host/lib/image/PixelType.h"

#include <Eigen/Core>

#include <cstdint>
#include <string>

namespace Kestrion
{
/// Layout, geometry and intensity mapping of an image: pixel type, dimensions X × Y × Z, C
/// interleaved channels, spacing, and the shift and scale between stored values and intensities.
///
/// Geometry, the one convention of every image: image coordinates are millimetres with the origin
/// at the centre of the voxel grid. Voxel (i, j, k) has its centre at
/// ((i − (X−1)/2)·sx, (j − (Y−1)/2)·sy, (k − (Z−1)/2)·sz), the extent is dims × spacing and the
/// corners lie at ±extent/2. A 2D image (Z = 1) thus has z = 0 everywhere.
///
/// Layout: x fastest, then y, then z, channels interleaved; element (x, y, z, c) sits at
/// ((z·Y + y)·X + x)·C + c. Sizes and indices are 64-bit throughout.
///
/// Invariants: dimensions and channels are never negative, spacing is finite and positive, the
/// scale finite and non-zero. Setters that would break them log an error and change nothing.
/// The const queries keep no state and may be called from many threads at once.
class ImageDescriptor
{
public:
	/// Most voxels an image may have; larger descriptors are refused at allocation.
	static constexpr std::uint64_t maxVoxels = std::uint64_t(1) << 34;
	/// Most bytes a memory image may take.
	static constexpr std::uint64_t maxBytes = std::uint64_t(1) << 40;

	/// Unsigned 8-bit, no voxels, one channel, spacing 1 (not metric), identity mapping.
	ImageDescriptor();
	/// Negative sizes are logged and taken as 0.
	ImageDescriptor(PixelType type, int width, int height = 1, int slices = 1, int channels = 1);
	ImageDescriptor(PixelType type, const Eigen::Vector3i& dimensions, int channels = 1);

	PixelType pixelType() const { return m_type; }
	void setPixelType(PixelType type) { m_type = type; }
	/// Bytes per element; 0 for an unknown pixel type.
	std::size_t typeSize() const { return pixelTypeSize(m_type); }

	/// (X, Y, Z).
	const Eigen::Vector3i& dimensions() const { return m_dimensions; }
	int width() const { return m_dimensions.x(); }
	int height() const { return m_dimensions.y(); }
	int slices() const { return m_dimensions.z(); }
	int channels() const { return m_channels; }
	/// Sets the grid size and, unless `channels` is 0, the channel count. Negative values are
	/// refused with an error (false, nothing changed).
	bool setDimensions(const Eigen::Vector3i& dimensions, int channels = 0);
	bool setChannels(int channels);

	/// 2 when the image has one slice (Z = 1), otherwise 3.
	int dimension() const { return m_dimensions.z() == 1 ? 2 : 3; }

	const Eigen::Vector3d& spacing() const { return m_spacing; }
	/// True when the spacing is in millimetres (false: a placeholder of 1 per voxel).
	bool isMetric() const { return m_metric; }
	/// Every component must be finite and positive; otherwise an error and false.
	bool setSpacing(const Eigen::Vector3d& spacing, bool metric);

	/// dims × spacing per axis, in millimetres.
	Eigen::Vector3d extent() const;

	/// Intensity mapping: storage = (original + shift) · scale.
	double shift() const { return m_shift; }
	double scale() const { return m_scale; }
	/// Shift finite, scale finite and non-zero; otherwise an error and false.
	bool setShiftScale(double shift, double scale);
	bool hasIdentityMapping() const { return m_shift == 0.0 && m_scale == 1.0; }
	double originalToStorage(double value) const { return (value + m_shift) * m_scale; }
	double storageToOriginal(double value) const { return value / m_scale - m_shift; }

	/// Continuous pixel coordinates (voxel centres at integers) to image coordinates and back.
	Eigen::Vector3d pixelToImage(const Eigen::Vector3d& pixel) const;
	Eigen::Vector3d imageToPixel(const Eigen::Vector3d& image) const;
	Eigen::Matrix4d pixelToImageMatrix() const;
	Eigen::Matrix4d imageToPixelMatrix() const;

	/// X·Y·Z; 0 when it does not fit in 64 bits (such a descriptor is never allocatable).
	std::uint64_t numberOfVoxels() const;
	/// Voxels × channels, with the same overflow rule.
	std::uint64_t numberOfElements() const;
	/// Elements × element size, with the same overflow rule.
	std::uint64_t byteSize() const;

	/// Linear element index of (x, y, z, c). Unchecked: the caller keeps the position in range.
	std::uint64_t index(int x, int y, int z, int c = 0) const
	{
		return ((static_cast<std::uint64_t>(z) * static_cast<std::uint64_t>(m_dimensions.y()) + static_cast<std::uint64_t>(y)) *
					   static_cast<std::uint64_t>(m_dimensions.x()) +
				   static_cast<std::uint64_t>(x)) *
				   static_cast<std::uint64_t>(m_channels) +
			   static_cast<std::uint64_t>(c);
	}
	/// (x, y, z, c) of a linear element index; all zero for a descriptor without elements.
	Eigen::Vector4i coord(std::uint64_t index) const;

	/// Empty when a memory image of this descriptor can be allocated; otherwise why not (unknown
	/// pixel type, no voxels or channels, more than `maxVoxels` voxels or `maxBytes` bytes).
	std::string allocationError() const;
	bool isAllocatable() const { return allocationError().empty(); }

	/// Same pixel type, dimensions and channels: the element buffers have the same layout.
	bool isPixelBufferCompatible(const ImageDescriptor& other) const;

	bool operator==(const ImageDescriptor& other) const;
	bool operator!=(const ImageDescriptor& other) const { return !(*this == other); }

private:
	PixelType m_type = PixelType::UnsignedByte;
	Eigen::Vector3i m_dimensions = Eigen::Vector3i::Zero();
	int m_channels = 1;
	Eigen::Vector3d m_spacing = Eigen::Vector3d::Ones();
	bool m_metric = false;
	double m_shift = 0.0;
	double m_scale = 1.0;
};
}
