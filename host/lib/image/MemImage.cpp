/*
 * Turns the pixel type known at run time into the matching TypedImage instantiation, whose own
 * create does the allocation. Callers must check for null.
 */
#include "host/lib/image/MemImage.h"

#include "host/core/Log.h"
#include "host/lib/image/TypedImage.h"

namespace Kestrion
{
std::unique_ptr<MemImage> MemImage::create(const ImageDescriptor& descriptor)
{
	switch (descriptor.pixelType())
	{
	case PixelType::Byte:
		return TypedImage<char>::create(descriptor);
	case PixelType::UnsignedByte:
		return TypedImage<unsigned char>::create(descriptor);
	case PixelType::Short:
		return TypedImage<short>::create(descriptor);
	case PixelType::UnsignedShort:
		return TypedImage<unsigned short>::create(descriptor);
	case PixelType::Int:
		return TypedImage<int>::create(descriptor);
	case PixelType::UnsignedInt:
		return TypedImage<unsigned int>::create(descriptor);
	case PixelType::Float:
		return TypedImage<float>::create(descriptor);
	case PixelType::Double:
		return TypedImage<double>::create(descriptor);
	// HalfFloat and codes outside the enumeration end here, having no element type in memory; the
	// descriptor supplies the reason for the log.
	default:
		break;
	}
	Log::log(Log::Error, "Lib.MemImage", "Refused to allocate an image: " + descriptor.allocationError());
	return nullptr;
}
}
