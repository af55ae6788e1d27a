#include "anatomy/pointsets/RandomLabelCoords.h"

#include "anatomy/pointsets/RandomIndices.h"
#include "host/core/Log.h"
#include "host/core/RandomGenerator.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/mesh/AffineMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <type_traits>

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
constexpr std::uint64_t sampleSeed = 11;

/// Calls `visit(x, y, z)` for each labelled voxel in voxel order (x fastest) until it returns false.
template <typename T, typename Visit>
bool visitLabelled(const ImageDescriptor& descriptor, const void* data, int channel, Visit& visit)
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
				if (labelled && !visit(x, y, z))
					return false;
			}
	return true;
}

/// The same over an image; no voxel when it has no memory image of a known type. The voxels are
/// walked, never listed: a label can hold far more voxels than a sample of it needs.
template <typename Visit>
void forEachLabelled(const SharedImage& image, Visit visit)
{
	const ImageDescriptor& descriptor = image.descriptor();
	if (descriptor.numberOfVoxels() == 0 || descriptor.channels() < 1)
		return;
	const MemImage* memory = image.mem();
	if (!memory)
		return;
	// A one-channel label map holds its labels in channel 0; never read past the voxel.
	const int channel = descriptor.channels() > 1 ? 1 : 0;
	Utils::visitElementType(memory->pixelType(), [&](auto* type) {
		visitLabelled<std::remove_cv_t<std::remove_pointer_t<decltype(type)>>>(descriptor, memory->data(), channel, visit);
	});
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
	std::uint64_t labelled = 0;
	forEachLabelled(image, [&](int, int, int) {
		++labelled;
		return true;
	});
	if (labelled == 0)
		return points;
	if (labelled > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
	{
		Log::log(Log::Error, "", "Failed to sample label coordinates: too many labelled voxels");
		return points;
	}
	const int count = static_cast<int>(labelled);

	const Eigen::Vector3d& spacing = image.descriptor().spacing();
	const double voxelVolume = (spacing.x() * spacing.y()) * spacing.z();
	const double wanted = (static_cast<double>(count) * density) * voxelVolume;
	// Truncated toward zero; more than every voxel is every voxel, and less than one (a negative
	// density past int's range among them) is one.
	const int k = wanted >= static_cast<double>(count) ? count : !(wanted >= 1.0) ? 1 : static_cast<int>(wanted);

	const AffineMap toWorld(image.descriptorWorld().pixelToWorldMatrix());
	const auto add = [&](int x, int y, int z) { points.push_back(toWorld(Eigen::Vector3d(x, y, z))); };
	points.reserve(static_cast<std::size_t>(k));
	if (k == count)
	{
		// Every voxel: the draw takes nothing from the generator.
		forEachLabelled(image, [&](int x, int y, int z) {
			add(x, y, z);
			return true;
		});
		return points;
	}
	Random::Generator generator(sampleSeed);
	const std::set<int> indices = getRandomIndices(count, k, generator);
	auto next = indices.begin();
	int index = 0;
	forEachLabelled(image, [&](int x, int y, int z) {
		if (index++ == *next)
		{
			add(x, y, z);
			++next;
		}
		return next != indices.end();
	});
	return points;
}
}
