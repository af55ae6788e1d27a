#include "host/lib/image/FloatVolume.h"

#include "host/core/Log.h"
#include "host/lib/image/ImageDescriptorWorld.h"
#include "host/lib/image/PixelType.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/TypedImage.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace Kestrion
{
namespace
{
// Volumes smaller than this are cheaper on one thread than waking the others.
constexpr std::int64_t parallelElements = 1 << 16;
}

FloatVolume FloatVolume::zeros(const ImageDescriptorWorld& grid, int channels)
{
	FloatVolume volume;
	volume.dims = grid.dimensions();
	volume.channels = std::max(channels, 1);
	volume.pixelToWorld = grid.pixelToWorldMatrix();
	volume.values.assign(static_cast<std::size_t>(volume.voxels() * volume.channels), 0.0f);
	return volume;
}

std::optional<FloatVolume> FloatVolume::fromImage(const SharedImage& image)
{
	const ImageDescriptorWorld& grid = image.descriptorWorld();
	const MemImage* memory = image.mem();
	if (!memory || grid.numberOfVoxels() == 0 || grid.channels() < 1)
		return std::nullopt;
	FloatVolume volume;
	volume.dims = grid.dimensions();
	volume.channels = grid.channels();
	volume.pixelToWorld = grid.pixelToWorldMatrix();
	const auto count = static_cast<std::int64_t>(grid.numberOfElements());
	volume.values.resize(static_cast<std::size_t>(count));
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
	int base[3];
	double frac[3];
	for (int d = 0; d < 3; ++d)
	{
		const int n = dims[d];
		double p = pixel[d];
		if (!(p >= -0.5) || !(p <= n - 0.5))
		{
			if (!clamp || std::isnan(p))
			{
				std::fill(out, out + channels, 0.0f);
				return false;
			}
		}
		p = std::clamp(p, 0.0, double(n - 1));
		base[d] = std::min(static_cast<int>(p), std::max(n - 2, 0));
		frac[d] = n > 1 ? p - base[d] : 0.0;
	}
	std::fill(out, out + channels, 0.0f);
	for (int corner = 0; corner < 8; ++corner)
	{
		const int dx = corner & 1, dy = (corner >> 1) & 1, dz = (corner >> 2) & 1;
		const double w = (dx ? frac[0] : 1.0 - frac[0]) * (dy ? frac[1] : 1.0 - frac[1]) * (dz ? frac[2] : 1.0 - frac[2]);
		if (w == 0.0)
			continue;
		const std::int64_t voxel = index(std::min(base[0] + dx, dims.x() - 1), std::min(base[1] + dy, dims.y() - 1),
			std::min(base[2] + dz, dims.z() - 1));
		for (int c = 0; c < channels; ++c)
			out[c] += static_cast<float>(w * at(voxel, c));
	}
	return true;
}

std::unique_ptr<SharedImage> FloatVolume::toImage(const Eigen::Vector3d& spacing) const
{
	ImageDescriptor descriptor(PixelType::Float, dims, channels);
	if (!descriptor.setSpacing(spacing, true))
		return nullptr;
	std::unique_ptr<TypedImage<float>> memory = TypedImage<float>::create(descriptor);
	if (!memory)
		return nullptr;
	std::copy(values.begin(), values.end(), memory->pointer());
	auto image = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(memory)));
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
	if (!layout.isAllocatable())
	{
		Log::log(Log::Error, "ImageResampling", "Failed to resample image: " + layout.allocationError());
		return nullptr;
	}
	FloatVolume target = FloatVolume::zeros(grid, source->channels);
	const Eigen::Matrix4d toSource = source->pixelToWorld.inverse() * target.pixelToWorld;
	const Eigen::Vector3i dims = target.dims;
#pragma omp parallel for if (target.voxels() > parallelElements)
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
				source->sample((toSource * Eigen::Vector4d(x, y, z, 1)).head<3>(), &target.at(target.index(x, y, z), 0), false);
	return target.toImage(grid.spacing());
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
		channel.values.resize(static_cast<std::size_t>(source->voxels()));
		for (std::int64_t v = 0; v < source->voxels(); ++v)
			channel.values[static_cast<std::size_t>(v)] = source->at(v, c);
		std::unique_ptr<SharedImage> split = channel.toImage(image.descriptor().spacing());
		if (!split)
			return {};
		out.push_back(std::move(split));
	}
	return out;
}
}
