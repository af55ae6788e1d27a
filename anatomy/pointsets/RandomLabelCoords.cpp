#include "anatomy/pointsets/RandomLabelCoords.h"

#include "anatomy/pointsets/RandomIndices.h"
#include "host/core/Log.h"
#include "host/core/RandomGenerator.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/mesh/AffineMap.h"

#include <cmath>
#include <algorithm>
#include <limits>
#include <set>
#include <type_traits>

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
constexpr std::uint64_t sampleSeed = 11;

template <typename T>
void collectLabelled(const ImageDescriptor& descriptor, const void* data, int channel, std::vector<Eigen::Vector3i>& voxels)
{
	const T* elements = static_cast<const T*>(data);
	for (int z = 0; z < descriptor.slices(); ++z)
		for (int y = 0; y < descriptor.height(); ++y)
			for (int x = 0; x < descriptor.width(); ++x)
			{
				const T value = elements[descriptor.index(x, y, z, channel)];
				bool labelled;
				if constexpr (std::is_same_v<T, float>)
					labelled = value > 0.5f;
				else
					labelled = static_cast<double>(value) > 0.5;
				if (labelled)
					voxels.emplace_back(x, y, z);
			}
}

/// Labelled voxels in voxel order; empty when the image has no memory image of a known type.
std::vector<Eigen::Vector3i> labelledVoxels(const SharedImage& image)
{
	std::vector<Eigen::Vector3i> voxels;
	const ImageDescriptor& descriptor = image.descriptor();
	if (descriptor.numberOfVoxels() == 0 || descriptor.channels() < 1)
		return voxels;
	const MemImage* memory = image.mem();
	if (!memory)
		return voxels;
	// A one-channel label map holds its labels in channel 0; never read past the voxel.
	const int channel = descriptor.channels() > 1 ? 1 : 0;
	Utils::visitElementType(memory->pixelType(), [&](auto* type) {
		collectLabelled<std::remove_cv_t<std::remove_pointer_t<decltype(type)>>>(descriptor, memory->data(), channel, voxels);
	});
	return voxels;
}
}

std::vector<Eigen::Vector3d> getRandomLabelCoords(const SharedImage& image, Eigen::Vector3i, double density)
{
	std::vector<Eigen::Vector3d> points;
	if (!std::isfinite(density))
	{
		Log::log(Log::Error, "", "Failed to sample label coordinates: the density is not finite");
		return points;
	}
	const std::vector<Eigen::Vector3i> voxels = labelledVoxels(image);
	if (voxels.empty())
		return points;
	if (voxels.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
	{
		Log::log(Log::Error, "", "Failed to sample label coordinates: too many labelled voxels");
		return points;
	}
	const int count = static_cast<int>(voxels.size());

	const Eigen::Vector3d& spacing = image.descriptor().spacing();
	const double voxelVolume = (spacing.x() * spacing.y()) * spacing.z();
	const double wanted = (static_cast<double>(count) * density) * voxelVolume;
	// Truncated toward zero; more than every voxel is every voxel.
	const int k = wanted >= static_cast<double>(count) ? count : std::max(1, static_cast<int>(wanted));

	Random::Generator generator(sampleSeed);
	const AffineMap toWorld(image.descriptorWorld().pixelToWorldMatrix());
	const std::set<int> indices = getRandomIndices(count, k, generator);
	points.reserve(indices.size());
	for (int i : indices)
		points.push_back(toWorld(voxels[static_cast<std::size_t>(i)].cast<double>()));
	return points;
}
}
