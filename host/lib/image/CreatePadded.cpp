/*
 * Copies an image into a larger one with margins on each side, left at zero or filled with the
 * nearest edge voxel. The arguments and the resulting size are checked before anything is
 * allocated; a refusal is logged and returns null.
 */
#include "host/lib/image/CreatePadded.h"

#include "host/core/Log.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/PixelType.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace Kestrion::ImageProcessing
{
namespace
{
std::nullptr_t failPadding(const std::string& reason)
{
	Log::log(Log::Error, "ImageProcessing", "Failed to pad the image: " + reason);
	return nullptr;
}
}

std::unique_ptr<MemImage> createPadded(const MemImage& image, PaddingMode mode, const Eigen::Vector3i& before,
	const Eigen::Vector3i& after, bool keepSpacing)
{
	const ImageDescriptor& source = image.descriptor();
	if ((before.array() < 0).any() || (after.array() < 0).any())
		return failPadding("negative margin");
	if (mode != PaddingMode::Zero && mode != PaddingMode::Clamp)
		return failPadding("unknown padding mode " + std::to_string(static_cast<int>(mode)));
	const Eigen::Vector3i dims = source.dimensions();
	if ((dims.array() <= 0).any())
		return failPadding("the image has no voxels");
	// Summed in 64 bits, because the ints could overflow before the size is compared with their
	// limit.
	const Eigen::Vector3<long long> wide = dims.cast<long long>() + before.cast<long long>() + after.cast<long long>();
	if (wide.maxCoeff() > std::numeric_limits<int>::max())
		return failPadding("the result is too large");
	ImageDescriptor padded(source.pixelType(), wide.cast<int>(), source.channels());
	padded.setShiftScale(source.shift(), source.scale());
	if (keepSpacing)
		padded.setSpacing(source.spacing(), source.isMetric());
	std::unique_ptr<MemImage> out = MemImage::create(padded);
	if (!out)
		return nullptr;

	// Rows are copied whole: a row of the result is the source row at the clamped position (or
	// zeros), widened at both ends.
	const std::size_t element = source.typeSize() * static_cast<std::size_t>(source.channels());
	const auto* in = static_cast<const unsigned char*>(image.data());
	auto* target = static_cast<unsigned char*>(out->data());
	const Eigen::Vector3i outDims = padded.dimensions();
	const std::size_t rowBytes = static_cast<std::size_t>(dims.x()) * element;
#pragma omp parallel for schedule(static) if (outDims.z() > 8)
	// Each pass writes one row of the result and only reads the source, so slices can run in
	// parallel.
	for (int z = 0; z < outDims.z(); ++z)
		for (int y = 0; y < outDims.y(); ++y)
		{
			unsigned char* row = target + padded.index(0, y, z) * source.typeSize();
			// Position in the source: with a margin of 2 before, y = 0 gives -2, which clamps to
			// row 0, and y = 2 is row 0 itself.
			const int sy = y - before.y(), sz = z - before.z();
			const bool inside = sy >= 0 && sy < dims.y() && sz >= 0 && sz < dims.z();
			// Skipped rows keep what `MemImage::create` put there, so this mode relies on zeroed
			// memory, as it does for the row ends.
			if (!inside && mode == PaddingMode::Zero)
				continue;
			const unsigned char* from =
				in + source.index(0, std::clamp(sy, 0, dims.y() - 1), std::clamp(sz, 0, dims.z() - 1)) * source.typeSize();
			std::memcpy(row + static_cast<std::size_t>(before.x()) * element, from, rowBytes);
			if (mode != PaddingMode::Clamp)
				continue;
			for (int x = 0; x < before.x(); ++x)
				std::memcpy(row + static_cast<std::size_t>(x) * element, from, element);
			// Repeats the row's last voxel. With margins 2 and 3 around 5 voxels, it fills
			// positions 7, 8 and 9.
			for (int x = 0; x < after.x(); ++x)
				std::memcpy(row + (static_cast<std::size_t>(before.x() + dims.x() + x)) * element, from + rowBytes - element, element);
		}
	return out;
}
}
