#pragma once

#include "host/lib/image/SharedImage.h"
#include "host/lib/image/TypedImage.h"

#include <memory>
#include <type_traits>
#include <vector>

namespace Kestrion::Testing
{
/// An X×Y×Z image of C channels holding `values` in storage order (missing values stay 0).
template <typename T>
std::unique_ptr<SharedImage> imageOf(int x, int y, int z, int c, const std::vector<double>& values = {})
{
	auto image = std::make_unique<SharedImage>(ImageDescriptor(Utils::imageTypeId<T>(), x, y, z, c));
	auto& memory = dynamic_cast<TypedImage<T>&>(*image->mem());
	for (std::size_t i = 0; i < values.size() && i < memory.size(); ++i)
		memory[i] = static_cast<T>(values[i]);
	return image;
}

/// A one-channel image of n voxels in a row.
template <typename T>
std::unique_ptr<SharedImage> rowOf(const std::vector<double>& values)
{
	return imageOf<T>(static_cast<int>(values.size()), 1, 1, 1, values);
}

/// The stored elements as doubles (char read as signed).
template <typename T>
std::vector<double> valuesOf(const SharedImage& image)
{
	const auto& memory = dynamic_cast<const TypedImage<T>&>(*image.mem());
	std::vector<double> values;
	for (std::uint64_t i = 0; i < memory.size(); ++i)
	{
		if constexpr (std::is_same_v<T, char>)
			values.push_back(static_cast<double>(static_cast<signed char>(memory[i])));
		else
			values.push_back(static_cast<double>(memory[i]));
	}
	return values;
}

/// The stored elements as doubles, whatever the image's element type.
inline std::vector<double> valuesOf(const SharedImage& image)
{
	std::vector<double> values;
	Utils::visitElementType(image.descriptor().pixelType(),
		[&](auto* type) { values = valuesOf<std::remove_cv_t<std::remove_pointer_t<decltype(type)>>>(image); });
	return values;
}
}
