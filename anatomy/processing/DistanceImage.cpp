#include "anatomy/processing/DistanceImage.h"

#include "anatomy/imagemath/ModuleExpressions.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/SignalReceiver.h"
#include "host/gl/Context.h"
#include "host/gl/Texture.h"
#include "host/lib/algorithm/DistanceVolumeAlgorithm.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/mesh/Mesh.h"

#include <string>
#include <vector>

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
/// An image of the grid's size and placement: a texture of that format on the GPU, else memory
/// of the matching pixel type. Null when neither can be had.
std::unique_ptr<SharedImage> gridImage(const ImageDescriptorWorld& grid, GL::InternalFormat format, PixelType type, bool gpu)
{
	std::unique_ptr<SharedImage> image;
	if (gpu)
	{
		auto texture = std::make_unique<GL::Texture>(grid.dimensions(), format);
		if (texture->valid())
			image = std::make_unique<SharedImage>(std::make_shared<GlImage>(std::move(texture)));
	}
	if (!image)
	{
		image = std::make_unique<SharedImage>(ImageDescriptor(type, grid.dimensions(), 1));
		if (!image->mem())
			return nullptr;
	}
	image->setMatrixToWorld(grid.matrixToWorld());
	image->setSpacing(grid.spacing(), true);
	return image;
}

void failMeshDistance(const std::string& key)
{
	Log::log(Log::Error, "", "Failed to compute distance volume for mesh with key:" + key);
}
}

std::unique_ptr<SharedImage> distanceImage(const AnatomicalStructure& structure, const ImageDescriptorWorld& grid)
{
	return detail::distanceImage(structure, grid, true);
}

std::unique_ptr<SharedImage> distanceImage(const AnatomicalStructure& structure, const ImageDescriptorWorld& grid, Progress* progress)
{
	return detail::distanceImage(structure, grid, true, progress);
}

std::unique_ptr<SharedImage> detail::distanceImage(const AnatomicalStructure& structure, const ImageDescriptorWorld& grid, bool gpu,
	Progress* progress)
{
	using namespace ImageMath;
	using namespace ImageMath::Expressions;
	const auto& meshes = structure.meshes();
	if (meshes.empty())
		return nullptr;
	// No texture or image of zero size: the first mesh cannot be measured on such a grid.
	if ((grid.dimensions().array() <= 0).any())
	{
		Log::logf(Log::Error, "", "Failed to compute the distance volume: the grid has no voxels ({} x {} x {})",
			grid.width(), grid.height(), grid.slices());
		failMeshDistance(meshes.entries.begin()->first);
		return nullptr;
	}
	DistanceVolumeAlgorithm algorithm(nullptr);
	// Exact distances everywhere: the union and the thresholds read them far from the surfaces.
	algorithm.truncate.setValue(false);
	const bool onGpu = gpu && GL::Context::makeCurrent();
	std::unique_ptr<SharedImage> indices = gridImage(grid, GL::InternalFormat::R32I, PixelType::Int, onGpu);
	std::unique_ptr<SharedImage> united = gridImage(grid, GL::InternalFormat::R32F, PixelType::Float, onGpu);
	if (!indices || !united)
	{
		failMeshDistance(meshes.entries.begin()->first);
		return nullptr;
	}
	if (!ImageLeaf{*united}.assign(Number(0.0)))
	{
		failMeshDistance(meshes.entries.begin()->first);
		return nullptr;
	}
	std::unique_ptr<SharedImage> mesh = gridImage(grid, GL::InternalFormat::R32F, PixelType::Float, onGpu);
	// A receiver of the progress may delete the structure or take meshes out of it: the walk goes
	// by the keys, and looks each mesh up again.
	algorithm.setProgress(progress);
	Progress::Task task(progress, static_cast<int>(meshes.size()), "Computing distance image");
	SignalReceiver watcher;
	bool structureGone = false;
	structure.signalDeleted.connect(&watcher, [&structureGone] { structureGone = true; });
	std::vector<std::string> keys;
	for (const auto& [key, entry] : meshes.entries)
		keys.push_back(key);
	bool first = true;
	for (const std::string& key : keys)
	{
		if (structureGone || task.wasCanceled())
			return nullptr;
		const auto found = meshes.entries.find(key);
		if (found == meshes.entries.end())
			continue;
		const Algorithm::Status measured =
			mesh && found->second.value() ? algorithm.computeDistanceVolumeGPU(*found->second.value(), *indices, *mesh, true, true, algorithm.voxelLimit())
										  : Algorithm::Failed;
		if (structureGone || task.wasCanceled())
			return nullptr;
		if (measured != Algorithm::Success)
		{
			failMeshDistance(key);
			return nullptr;
		}
		const DistanceUnion combined = min(abs(ImageLeaf(*united)), abs(ImageLeaf(*mesh))) * sign(min(ImageLeaf(*united), ImageLeaf(*mesh)));
		if (!(first ? ImageLeaf{*united}.assign(ImageLeaf(*mesh)) : ImageLeaf{*united}.assign(combined)))
		{
			failMeshDistance(key);
			return nullptr;
		}
		first = false;
		task.incrementStep();
	}
	// Every mesh taken out by a receiver of the progress: zeros would claim a surface everywhere.
	if (first)
		return nullptr;
	return united;
}
}
