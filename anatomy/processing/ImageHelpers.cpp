/*
 * Adapts the host's resampling, channel splitting and connected component algorithms, which work
 * on image sets, to simpler calls. Every resampling overload ends in the one that takes a set and
 * a progress; single images are first lent to a temporary set. Resampling and splitting hand their
 * results to the caller, while the component filter overwrites the caller's image.
 */
#include "anatomy/processing/ImageHelpers.h"

#include "anatomy/imagemath/ModuleExpressions.h"
#include "host/core/Log.h"
#include "host/lib/algorithm/ImageResamplingAlgorithm.h"
#include "host/lib/algorithm/SplitChannelsAlgorithm.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/seg/ConnectedComponentsAlgorithm.h"

#include <cmath>

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
/// A set holding the image without owning it, so the image outlives the set.
std::unique_ptr<SharedImageSet> borrowingSet(SharedImage& image)
{
	auto set = std::make_unique<SharedImageSet>();
	// The deleter does nothing, so the image must stay alive as long as this set or any shared
	// pointer copied from it.
	set->add(std::shared_ptr<SharedImage>(&image, [](SharedImage*) {}));
	return set;
}
}

std::unique_ptr<SharedImageSet> resampleTo(const SharedImageSet& set, const ImageDescriptorWorld& grid)
{
	return resampleTo(set, grid, nullptr);
}

std::unique_ptr<SharedImageSet> resampleTo(const SharedImageSet& set, const ImageDescriptorWorld& grid, Progress* progress)
{
	ImageResamplingAlgorithm resampling(&set, {grid});
	resampling.keepPixelType.setValue(true);
	resampling.setProgress(progress);
	resampling.compute();
	return resampling.takeOutput().extractFirstImage(Data::UnknownKind, Data::NoModality);
}

std::unique_ptr<SharedImage> resampleTo(const SharedImage& image, const ImageDescriptorWorld& grid)
{
	return resampleTo(image, grid, nullptr);
}

std::unique_ptr<SharedImage> resampleTo(const SharedImage& image, const ImageDescriptorWorld& grid, Progress* progress)
{
	// The set only lends the image to the resampling, which reads it.
	const std::unique_ptr<SharedImageSet> borrowed = borrowingSet(const_cast<SharedImage&>(image));
	const std::unique_ptr<SharedImageSet> resampled = resampleTo(*borrowed, grid, progress);
	if (!resampled || resampled->empty())
		return nullptr;
	// The frame belongs to the local set and dies with it on return, so the caller gets a copy.
	return resampled->get(0)->clone(CloneOptions::MemoryOnly);
}

std::vector<std::unique_ptr<SharedImageSet>> splitChannels(SharedImageSet& set)
{
	SplitChannelsAlgorithm splitting(&set);
	splitting.compute();
	return splitting.takeOutput().extractAllImages(Data::UnknownKind, Data::NoModality);
}

bool setZeroOutsideOfLargestConnectedComponent(SharedImage& image, double threshold)
{
	using namespace ImageMath;
	using namespace ImageMath::Expressions;
	// NaN compares false with every voxel value and so cannot split foreground from background; it
	// is refused before any work.
	if (std::isnan(threshold))
	{
		Log::log(Log::Error, "", "Failed to compute connected components");
		return false;
	}
	const std::unique_ptr<SharedImageSet> borrowed = borrowingSet(image);
	ConnectedComponentsAlgorithm components(borrowed.get());
	// Narrowing rounds the limit: 0.1 becomes about 0.1000000015.
	components.threshold = static_cast<float>(threshold);
	components.mode = ConnectedComponentsAlgorithm::LargestComponent;
	components.diagonal = false;
	components.compute();
	const std::unique_ptr<SharedImageSet> largest = components.takeOutput().extractFirstImage(Data::UnknownKind, Data::NoModality);
	// The product reads the mask voxel for voxel as unsigned 8-bit: it must be exactly that, on
	// the image's grid, and the image must have its one channel.
	SharedImage* mask = largest && largest->size() == 1 ? largest->get(0) : nullptr;
	// The null test must come first, as the later ones dereference the mask. Up to here this
	// function has written nothing to the image.
	if (!mask || image.descriptor().channels() != 1 || mask->descriptor().pixelType() != PixelType::UnsignedByte ||
		mask->descriptor().channels() != 1 || mask->descriptor().dimensions() != image.descriptor().dimensions())
	{
		Log::log(Log::Error, "", "Failed to compute connected components");
		return false;
	}
	const ComponentProduct kept = ImageLeaf(image) * MaskLeaf(*mask);
	// Reading and writing the same image works because each voxel depends only on itself and its
	// mask value: 7 times 0 gives 0, 7 times 1 stays 7.
	return ImageLeaf{image}.assign(kept);
}
}
