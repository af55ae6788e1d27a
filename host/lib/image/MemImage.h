#pragma once

#include "host/lib/image/ImageDescriptor.h"

#include <memory>

namespace Kestrion
{
/// Image elements in main memory, of one of the eight element types (`TypedImage<T>` is the
/// only kind there is). The descriptor's layout (pixel type, dimensions, channels) is fixed for
/// the life of the object; spacing and intensity mapping may change.
///
/// Copies are deep. Like the standard containers, a copy that runs out of memory throws
/// std::bad_alloc; `clone` reports it instead.
class MemImage
{
public:
	virtual ~MemImage() = default;

	/// A zero-filled image of the descriptor's pixel type. Null, with an error logged, when the
	/// descriptor cannot be allocated (`ImageDescriptor::allocationError`) or memory runs out.
	static std::unique_ptr<MemImage> create(const ImageDescriptor& descriptor);

	const ImageDescriptor& descriptor() const { return m_descriptor; }
	PixelType pixelType() const { return m_descriptor.pixelType(); }
	std::uint64_t byteSize() const { return m_descriptor.byteSize(); }

	bool setSpacing(const Eigen::Vector3d& spacing, bool metric) { return m_descriptor.setSpacing(spacing, metric); }
	bool setShiftScale(double shift, double scale) { return m_descriptor.setShiftScale(shift, scale); }

	/// The first element.
	virtual void* data() = 0;
	virtual const void* data() const = 0;

	/// A deep copy of the same dynamic type; null, with an error logged, when memory runs out.
	virtual std::unique_ptr<MemImage> clone() const = 0;

protected:
	explicit MemImage(const ImageDescriptor& descriptor)
		: m_descriptor(descriptor)
	{
	}
	MemImage(const MemImage&) = default;
	MemImage& operator=(const MemImage&) = default;

private:
	ImageDescriptor m_descriptor;
};
}
