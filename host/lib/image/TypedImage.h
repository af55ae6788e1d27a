#pragma once

#include "host/lib/image/MemImage.h"

#include <memory>
#include <vector>

namespace Kestrion
{
/// A memory image with elements of type T, one of char, unsigned char, short, unsigned short,
/// int, unsigned int, float and double; laid out as `ImageDescriptor::index` says.
///
/// Element access is unchecked and may run from many threads at once (each writing its own
/// elements).
template <typename T>
class TypedImage : public MemImage
{
public:
	using ValueType = T;

	/// A zero-filled image. The descriptor's pixel type must be T's; a mismatch, a descriptor
	/// that cannot be allocated and exhausted memory give null with an error logged.
	static std::unique_ptr<TypedImage> create(const ImageDescriptor& descriptor);

	TypedImage(const TypedImage&) = default;
	/// Takes the other image's layout and elements; when memory for them runs out it throws
	/// std::bad_alloc and leaves this image as it was.
	TypedImage& operator=(const TypedImage& other)
	{
		// Elements first: the layout must never describe elements that are not there.
		m_elements = other.m_elements;
		MemImage::operator=(other);
		return *this;
	}

	T* pointer() { return m_elements.data(); }
	const T* pointer() const { return m_elements.data(); }

	/// Number of elements (voxels × channels).
	std::uint64_t size() const { return m_elements.size(); }

	T& operator[](std::uint64_t index) { return m_elements[index]; }
	const T& operator[](std::uint64_t index) const { return m_elements[index]; }
	T& at(int x, int y, int z, int c = 0) { return m_elements[descriptor().index(x, y, z, c)]; }
	const T& at(int x, int y, int z, int c = 0) const { return m_elements[descriptor().index(x, y, z, c)]; }

	void* data() override { return m_elements.data(); }
	const void* data() const override { return m_elements.data(); }
	std::unique_ptr<MemImage> clone() const override;

private:
	/// Allocates; the caller has checked the descriptor.
	explicit TypedImage(const ImageDescriptor& descriptor);

	std::vector<T> m_elements;
};

extern template class TypedImage<char>;
extern template class TypedImage<unsigned char>;
extern template class TypedImage<short>;
extern template class TypedImage<unsigned short>;
extern template class TypedImage<int>;
extern template class TypedImage<unsigned int>;
extern template class TypedImage<float>;
extern template class TypedImage<double>;
}
