/*
 * Converts images of any readable element type to interleaved floats in original intensities,
 * interpolates in them and writes them back as float images. Resampling reads the source,
 * allocates a zero volume on the target grid, fills it by sampling the source at each target voxel
 * and converts the result to an image. Splitting reads the image once and copies each channel into
 * a volume of its own. Failures come back as an empty optional, a null pointer or an empty vector.
 */
#include "host/lib/image/FloatVolume.h"

#include "host/core/Log.h"
#include "host/lib/image/ImageDescriptorWorld.h"
#include "host/lib/image/PixelType.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/TrilinearSample.h"
#include "host/lib/image/TypedImage.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

namespace Kestrion
{
namespace
{
const char* const floatVolumeCategory = "Lib.FloatVolume";
// Volumes smaller than this are cheaper on one thread than waking the others.
constexpr std::int64_t parallelElements = 1 << 16;

/// `values` resized to `count` zeros; false when there is no memory for them.
bool allocateValues(std::vector<float>& values, std::size_t count)
{
	try
	{
		values.assign(count, 0.0f);
		return true;
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
}
}

std::optional<FloatVolume> FloatVolume::zeros(const ImageDescriptorWorld& grid, int channels)
{
	FloatVolume volume;
	volume.dims = grid.dimensions();
	// A channel count below 1 is raised to 1, so every voxel has at least one value.
	volume.channels = std::max(channels, 1);
	volume.pixelToWorld = grid.pixelToWorldMatrix();
	if (!allocateValues(volume.values, static_cast<std::size_t>(volume.voxels() * volume.channels)))
		return std::nullopt;
	return volume;
}

std::optional<FloatVolume> FloatVolume::fromImage(const SharedImage& image)
{
	const ImageDescriptorWorld& grid = image.descriptorWorld();
	const MemImage* memory = image.mem();
	// Past this test voxels and channels are both at least 1, so the array allocated below is
	// never empty.
	if (!memory || grid.numberOfVoxels() == 0 || grid.channels() < 1)
		return std::nullopt;
	FloatVolume volume;
	volume.dims = grid.dimensions();
	volume.channels = grid.channels();
	volume.pixelToWorld = grid.pixelToWorldMatrix();
	const auto count = static_cast<std::int64_t>(grid.numberOfElements());
	// As floats, a byte image takes four times its own memory.
	if (!allocateValues(volume.values, static_cast<std::size_t>(count)))
	{
		Log::logf(Log::Error, floatVolumeCategory, "Out of memory reading the {} elements of an image as floats", count);
		return std::nullopt;
	}
	// Undoes storage = (original + shift) * scale: with shift 1000 and scale 2, a stored 2100
	// becomes 2100 / 2 - 1000 = 50. The arithmetic stays in double and is narrowed to float only
	// at the end.
	const double shift = grid.shift(), scale = grid.scale();
	Utils::visitElementType(memory->pixelType(), [&](auto* type) {
		using T = std::remove_cv_t<std::remove_pointer_t<decltype(type)>>;
		const T* elements = static_cast<const T*>(memory->data());
#pragma omp parallel for if (count > parallelElements)
		for (std::int64_t i = 0; i < count; ++i)
			volume.values[static_cast<std::size_t>(i)] = static_cast<float>(double(elements[i]) / scale - shift);
	});
	return volume;
}

bool FloatVolume::sample(const Eigen::Vector3d& pixel, float* out, bool clamp) const
{
	// The caller provides room for one float per channel. Zeroing first gives the corners a sum to
	// add to and leaves zeros behind when the position is outside.
	std::fill(out, out + channels, 0.0f);
	// Clamped onto the extent, a position outside reads the nearest border; NaN stays outside.
	Eigen::Vector3d at = pixel;
	// The extent reaches half a voxel beyond the outer centres: on an axis of 4 voxels the limits
	// are -0.5 and 3.5, so 7.2 becomes 3.5.
	if (clamp)
		for (int d = 0; d < 3; ++d)
			if (!std::isnan(at[d]))
				at[d] = std::clamp(at[d], -0.5, dims[d] - 0.5);
	TrilinearStencil stencil;
	if (!stencil.place(dims, channels, at))
		return false;
	for (int corner = 0; corner < 8; ++corner)
	{
		// Corners of weight 0 are skipped because 0 times an infinite or NaN voxel would turn the
		// whole sum into NaN.
		const double w = stencil.weight[corner];
		if (w == 0.0)
			continue;
		for (int c = 0; c < channels; ++c)
			out[c] += static_cast<float>(w * values[static_cast<std::size_t>(stencil.offset[corner] + c)]);
	}
	return true;
}

std::unique_ptr<SharedImage> FloatVolume::toImage(const Eigen::Vector3d& spacing, bool metric) const
{
	ImageDescriptor descriptor(PixelType::Float, dims, channels);
	if (!descriptor.setSpacing(spacing, metric))
		return nullptr;
	std::unique_ptr<TypedImage<float>> memory = TypedImage<float>::create(descriptor);
	if (!memory)
		return nullptr;
	// The copy is unchecked: values must hold no more than voxels() * channels elements, or it
	// would run past the image memory.
	std::copy(values.begin(), values.end(), memory->pointer());
	auto image = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(memory)));
	// An image's placement starts from image coordinates, while pixelToWorld starts from pixels.
	// Going from image to pixel first and then to world keeps every voxel centre where the volume
	// had it.
	image->setMatrixToWorld(pixelToWorld * descriptor.imageToPixelMatrix());
	return image;
}

std::unique_ptr<SharedImage> resampleImage(const SharedImage& image, const ImageDescriptorWorld& grid)
{
	std::optional<FloatVolume> source = FloatVolume::fromImage(image);
	if (!source)
	{
		Log::log(Log::Error, "ImageResampling", "Failed to resample image: its elements cannot be read");
		return nullptr;
	}
	ImageDescriptor layout(PixelType::Float, grid.dimensions(), source->channels);
	// Asked before the target is allocated, so an empty or oversized grid is refused with its
	// precise reason.
	if (!layout.isAllocatable())
	{
		Log::log(Log::Error, "ImageResampling", "Failed to resample image: " + layout.allocationError());
		return nullptr;
	}
	std::optional<FloatVolume> zeros = FloatVolume::zeros(grid, source->channels);
	if (!zeros)
	{
		Log::logf(Log::Error, "ImageResampling", "Failed to resample image: out of memory for the {}x{}x{} grid", grid.width(), grid.height(),
			grid.slices());
		return nullptr;
	}
	FloatVolume& target = *zeros;
	// Maps a target pixel to world and on to a source pixel. Working backwards from the target
	// gives each of its voxels exactly one value and leaves no holes. The source matrix has to be
	// invertible.
	const Eigen::Matrix4d toSource = source->pixelToWorld.inverse() * target.pixelToWorld;
	const Eigen::Vector3i dims = target.dims;
#pragma omp parallel for if (target.voxels() > parallelElements)
	// Each iteration writes only the channels of its own voxel and merely reads the source, so the
	// threads need no lock. The result of sample is ignored because it has already written zeros
	// for positions outside.
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
				source->sample((toSource * Eigen::Vector4d(x, y, z, 1)).head<3>(), &target.at(target.index(x, y, z), 0), false);
	return target.toImage(grid.spacing(), grid.isMetric());
}

std::vector<std::unique_ptr<SharedImage>> splitChannels(const SharedImage& image)
{
	std::optional<FloatVolume> source = FloatVolume::fromImage(image);
	std::vector<std::unique_ptr<SharedImage>> out;
	if (!source)
		return out;
	for (int c = 0; c < source->channels; ++c)
	{
		FloatVolume channel;
		channel.dims = source->dims;
		channel.pixelToWorld = source->pixelToWorld;
		// channel.channels keeps its default of 1, so one float per voxel is enough.
		if (!allocateValues(channel.values, static_cast<std::size_t>(source->voxels())))
		{
			Log::logf(Log::Error, floatVolumeCategory, "Out of memory splitting channel {} of an image", c);
			// Channels already split are dropped too, so the caller gets either all of them or
			// none.
			return {};
		}
		for (std::int64_t v = 0; v < source->voxels(); ++v)
			channel.values[static_cast<std::size_t>(v)] = source->at(v, c);
		std::unique_ptr<SharedImage> split = channel.toImage(image.descriptor().spacing(), image.descriptor().isMetric());
		if (!split)
			return {};
		out.push_back(std::move(split));
	}
	return out;
}
}
