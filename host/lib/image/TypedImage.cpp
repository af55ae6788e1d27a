/*
 * Allocates and copies element buffers for the eight supported pixel types. `create` checks the
 * descriptor before the private constructor allocates, and both `create` and `clone` turn
 * exhausted memory into a logged error and null.
 */
#include "host/lib/image/TypedImage.h"

#include "host/core/AllocationPolicy.h"
#include "host/core/Log.h"

#include <new>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.TypedImage";
}

template <typename T>
TypedImage<T>::TypedImage(const ImageDescriptor& descriptor)
	: MemImage(descriptor)
{
	// Zeros, written after the storage asked for huge pages.
	AllocationPolicy::resizeFresh(m_elements, static_cast<std::size_t>(descriptor.numberOfElements()));
}

template <typename T>
std::unique_ptr<TypedImage<T>> TypedImage<T>::create(const ImageDescriptor& descriptor)
{
	// Compared first, because a buffer of T would not match the element size and meaning the
	// descriptor states.
	if (descriptor.pixelType() != Utils::imageTypeId<T>())
	{
		Log::logf(Log::Error, category, "TypedImage: cannot hold pixel type {} in an image of pixel type {}",
			pixelTypeCode(descriptor.pixelType()), pixelTypeCode(Utils::imageTypeId<T>()));
		return nullptr;
	}
	const std::string error = descriptor.allocationError();
	if (!error.empty())
	{
		Log::log(Log::Error, category, "Refused to allocate an image: " + error);
		return nullptr;
	}
	try
	{
		// The constructor is private, so `std::make_unique` could not call it.
		return std::unique_ptr<TypedImage>(new TypedImage(descriptor));
	}
	catch (const std::bad_alloc&)
	{
		Log::logf(Log::Error, category, "Out of memory allocating an image of {} bytes", descriptor.byteSize());
		return nullptr;
	}
}

template <typename T>
std::unique_ptr<MemImage> TypedImage<T>::clone() const
{
	try
	{
		// The copy constructor duplicates the layout and the element vector, so the two images
		// share no elements.
		return std::unique_ptr<MemImage>(new TypedImage(*this));
	}
	catch (const std::bad_alloc&)
	{
		Log::logf(Log::Error, category, "Out of memory copying an image of {} bytes", byteSize());
		return nullptr;
	}
}

// The header declares these instantiations extern and the member bodies above are visible only
// here, so a new element type needs a line in both places.
template class TypedImage<char>;
template class TypedImage<unsigned char>;
template class TypedImage<short>;
template class TypedImage<unsigned short>;
template class TypedImage<int>;
template class TypedImage<unsigned int>;
template class TypedImage<float>;
template class TypedImage<double>;
}
