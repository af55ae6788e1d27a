#pragma once

#include "host/lib/image/ImageDescriptor.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

/// What an image read from a file may declare. No sound image goes beyond these, so a header that
/// claims more is damaged or hostile, and is refused before anything is made of it.
namespace Kestrion::ImageFileLimits
{
inline constexpr std::int64_t maxFrames = 1 << 16;
inline constexpr std::int64_t maxChannels = 1 << 10;

/// Why a file cannot hold an image of this descriptor: more channels than any image has, or, for
/// an element type with a memory image, a grid that declares elements no memory image can hold
/// (any other type keeps only its descriptor, within the same limits). Empty when it may.
inline std::string descriptorProblem(const ImageDescriptor& descriptor)
{
	if (descriptor.channels() > maxChannels)
		return fmt::format("{} channels, more than the {} an image may have", descriptor.channels(), maxChannels);
	const Eigen::Vector3i& dims = descriptor.dimensions();
	if (dims.minCoeff() < 1 || descriptor.channels() < 1)
		return {};
	if (hasMemoryImage(descriptor.pixelType()))
		return descriptor.allocationError();
	if (descriptor.numberOfVoxels() == 0 || descriptor.numberOfVoxels() > ImageDescriptor::maxVoxels || descriptor.byteSize() == 0 ||
		descriptor.byteSize() > ImageDescriptor::maxBytes)
		return fmt::format("{}x{}x{} voxels with {} channels, more than any image may have", dims.x(), dims.y(), dims.z(), descriptor.channels());
	return {};
}
}
