/*
 * Copies an image into another element type, refusing as soon as one value would change. Two
 * dispatch steps pick the template: a switch on the wanted pixel type, then a chain of casts that
 * finds the source's element type. The element loop passes each value through double, which holds
 * every value of the eight source types exactly, so the test on the double decides for the
 * original.
 */
#include "host/lib/imagemath/ConvertElements.h"

#include "host/lib/image/TypedImage.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <type_traits>

namespace Kestrion::ImageMath::internal
{
namespace
{
template <typename T>
bool representable(double value)
{
	// Float is tested by a round trip: 0.5 survives it, the double 0.1 does not. NaN never equals
	// itself and needs its own test.
	if constexpr (std::is_same_v<T, double>)
		return true;
	else if constexpr (std::is_same_v<T, float>)
		return std::isnan(value) || static_cast<double>(static_cast<float>(value)) == value;
	else
	{
		using Limits = std::numeric_limits<std::conditional_t<std::is_same_v<T, char>, signed char, T>>;
		// For unsigned char, 2.5 fails the truncation test and 300 the upper bound. NaN fails the
		// first comparison, infinity the range.
		return value == std::trunc(value) && value >= static_cast<double>(Limits::min()) &&
			   value <= static_cast<double>(Limits::max());
	}
}

template <typename S>
double read(S value)
{
	// Whether plain char is signed depends on the platform; going through signed char makes the
	// byte 0xFF read as -1 everywhere.
	if constexpr (std::is_same_v<S, char>)
		return static_cast<double>(static_cast<signed char>(value));
	else
		return static_cast<double>(value);
}

template <typename T, typename S>
std::shared_ptr<const MemImage> convert(const TypedImage<S>& source, std::string& error)
{
	ImageDescriptor descriptor = source.descriptor();
	descriptor.setPixelType(Utils::imageTypeId<T>());
	std::shared_ptr<TypedImage<T>> result = TypedImage<T>::create(descriptor);
	if (!result)
	{
		error = "cannot allocate the converted image";
		return nullptr;
	}
	const S* in = source.pointer();
	T* out = result->pointer();
	for (std::uint64_t i = 0, n = source.size(); i < n; ++i)
	{
		const double value = read(in[i]);
		// Tested before the cast, because converting an out-of-range double to an integer type is
		// undefined behaviour.
		if (!representable<T>(value))
		{
			error = fmt::format("value {} of pixel type {} is not representable in pixel type {}", value,
				pixelTypeCode(source.pixelType()), pixelTypeCode(descriptor.pixelType()));
			// The partly filled result is released here, so the caller never sees it.
			return nullptr;
		}
		out[i] = static_cast<T>(value);
	}
	return result;
}

template <typename T>
std::shared_ptr<const MemImage> convertTo(const MemImage& source, std::string& error)
{
	// Each cast matches one exact element type, so the order of the chain does not matter.
	if (const auto* typed = dynamic_cast<const TypedImage<char>*>(&source))
		return convert<T>(*typed, error);
	if (const auto* typed = dynamic_cast<const TypedImage<unsigned char>*>(&source))
		return convert<T>(*typed, error);
	if (const auto* typed = dynamic_cast<const TypedImage<short>*>(&source))
		return convert<T>(*typed, error);
	if (const auto* typed = dynamic_cast<const TypedImage<unsigned short>*>(&source))
		return convert<T>(*typed, error);
	if (const auto* typed = dynamic_cast<const TypedImage<int>*>(&source))
		return convert<T>(*typed, error);
	if (const auto* typed = dynamic_cast<const TypedImage<unsigned int>*>(&source))
		return convert<T>(*typed, error);
	if (const auto* typed = dynamic_cast<const TypedImage<float>*>(&source))
		return convert<T>(*typed, error);
	if (const auto* typed = dynamic_cast<const TypedImage<double>*>(&source))
		return convert<T>(*typed, error);
	error = fmt::format("pixel type {} has no memory image", pixelTypeCode(source.pixelType()));
	return nullptr;
}
}

std::shared_ptr<const MemImage> convertElementsExactly(const MemImage& source, PixelType type, std::string& error)
{
	// A source that already has the wanted type is still copied, not returned itself.
	switch (type)
	{
	case PixelType::Byte:
		return convertTo<char>(source, error);
	case PixelType::UnsignedByte:
		return convertTo<unsigned char>(source, error);
	case PixelType::Short:
		return convertTo<short>(source, error);
	case PixelType::UnsignedShort:
		return convertTo<unsigned short>(source, error);
	case PixelType::Int:
		return convertTo<int>(source, error);
	case PixelType::UnsignedInt:
		return convertTo<unsigned int>(source, error);
	case PixelType::Float:
		return convertTo<float>(source, error);
	case PixelType::Double:
		return convertTo<double>(source, error);
	default:
		break;
	}
	error = fmt::format("pixel type {} has no memory image", pixelTypeCode(type));
	return nullptr;
}
}
