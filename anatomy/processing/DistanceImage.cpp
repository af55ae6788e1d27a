#include "anatomy/processing/DistanceImage.h"

#include "anatomy/imagemath/ModuleExpressions.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/Log.h"
#include "host/gl/Context.h"
#include "host/gl/Texture.h"
#include "host/lib/algorithm/DistanceVolumeAlgorithm.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/mesh/Mesh.h"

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

std::unique_ptr<SharedImage> detail::distanceImage(const AnatomicalStructure& structure, const ImageDescriptorWorld& grid, bool gpu)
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
	bool first = true;
	for (const auto& [key, entry] : meshes.entries)
	{
		if (!mesh || !entry.value() ||
			algorithm.computeDistanceVolumeGPU(*entry.value(), *indices, *mesh, true, true, algorithm.voxelLimit()) != Algorithm::Success)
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
	}
	return united;
}
}
