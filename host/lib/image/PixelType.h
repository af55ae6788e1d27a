#pragma once

#include <cstddef>
#include <type_traits>

namespace Kestrion
{
/// Element type of an image, given by its OpenGL data-type code. Codes other than the listed ones
/// may be held by a descriptor (a GPU image may use them) but have no memory image.
enum class PixelType : unsigned int
{
	Byte = 5120,           ///< signed 8-bit (char)
	UnsignedByte = 5121,   ///< unsigned 8-bit
	Short = 5122,          ///< signed 16-bit
	UnsignedShort = 5123,  ///< unsigned 16-bit
	Int = 5124,            ///< signed 32-bit
	UnsignedInt = 5125,    ///< unsigned 32-bit
	Float = 5126,
	Double = 5130,
	HalfFloat = 5131  ///< GPU only; evaluated through float on the CPU
};

/// The GL code as a plain number, for messages and comparisons with foreign codes.
constexpr unsigned int pixelTypeCode(PixelType type)
{
	return static_cast<unsigned int>(type);
}

/// Bytes per element; 0 for a code this library does not know.
std::size_t pixelTypeSize(PixelType type);

/// True for the eight element types that have a memory image (`TypedImage<T>`).
bool hasMemoryImage(PixelType type);

namespace Utils
{
template <typename T>
struct PixelTypeOf;
template <>
struct PixelTypeOf<char> : std::integral_constant<PixelType, PixelType::Byte>
{
};
template <>
struct PixelTypeOf<signed char> : std::integral_constant<PixelType, PixelType::Byte>
{
};
template <>
struct PixelTypeOf<unsigned char> : std::integral_constant<PixelType, PixelType::UnsignedByte>
{
};
template <>
struct PixelTypeOf<short> : std::integral_constant<PixelType, PixelType::Short>
{
};
template <>
struct PixelTypeOf<unsigned short> : std::integral_constant<PixelType, PixelType::UnsignedShort>
{
};
template <>
struct PixelTypeOf<int> : std::integral_constant<PixelType, PixelType::Int>
{
};
template <>
struct PixelTypeOf<unsigned int> : std::integral_constant<PixelType, PixelType::UnsignedInt>
{
};
template <>
struct PixelTypeOf<float> : std::integral_constant<PixelType, PixelType::Float>
{
};
template <>
struct PixelTypeOf<double> : std::integral_constant<PixelType, PixelType::Double>
{
};

/// The pixel type of an element type T (one of the eight, signed char counting as char).
template <typename T>
constexpr PixelType imageTypeId()
{
	return PixelTypeOf<std::remove_cv_t<T>>::value;
}

/// Same as `imageTypeId`; both names are in use.
template <typename T>
constexpr PixelType pixelTypeId()
{
	return imageTypeId<T>();
}

/// Calls `f` with a null `const T*`, T the element type of the memory image of `type`, so that
/// code over the elements is written once for all eight types. False, without a call, for a type
/// that has no memory image.
template <typename F>
bool visitElementType(PixelType type, F&& f)
{
	switch (type)
	{
	case PixelType::Byte: f(static_cast<const char*>(nullptr)); return true;
	case PixelType::UnsignedByte: f(static_cast<const unsigned char*>(nullptr)); return true;
	case PixelType::Short: f(static_cast<const short*>(nullptr)); return true;
	case PixelType::UnsignedShort: f(static_cast<const unsigned short*>(nullptr)); return true;
	case PixelType::Int: f(static_cast<const int*>(nullptr)); return true;
	case PixelType::UnsignedInt: f(static_cast<const unsigned int*>(nullptr)); return true;
	case PixelType::Float: f(static_cast<const float*>(nullptr)); return true;
	case PixelType::Double: f(static_cast<const double*>(nullptr)); return true;
	default: return false;
	}
}
}
}
