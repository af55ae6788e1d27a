/*
 * Gives element sizes and derives from them which pixel types can live in main memory.
 */
#include "host/lib/image/PixelType.h"

namespace Kestrion
{
std::size_t pixelTypeSize(PixelType type)
{
	switch (type)
	{
	case PixelType::Byte:
	case PixelType::UnsignedByte:
		return 1;
	case PixelType::Short:
	case PixelType::UnsignedShort:
	case PixelType::HalfFloat:
		return 2;
	case PixelType::Int:
	case PixelType::UnsignedInt:
	case PixelType::Float:
		return 4;
	case PixelType::Double:
		return 8;
	}
	// Reached by foreign codes, which the enumeration can hold; hasMemoryImage relies on this
	// zero.
	return 0;
}

bool hasMemoryImage(PixelType type)
{
	return type != PixelType::HalfFloat && pixelTypeSize(type) > 0;
}
}
