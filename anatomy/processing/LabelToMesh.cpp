/*
 * Extracts surfaces with LabelToMeshAlgorithm, working on copies so the caller's data stay as they
 * were. Label images are padded and contoured at the given iso value; meshes are first sampled
 * into a signed distance volume, whose zero level becomes the new surface. Each stage returns null
 * as soon as the one before it yields nothing.
 */
#include "anatomy/processing/LabelToMesh.h"

#include "host/core/Log.h"
#include "host/lib/algorithm/DistanceVolumeAlgorithm.h"
#include "host/lib/image/CreatePadded.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/seg/LabelToMeshAlgorithm.h"

namespace Kestrion::AnatomyPluginUtils
{
std::unique_ptr<Mesh> labelToMesh(SharedImageSet& set, double iso)
{
	return labelToMesh(set, iso, nullptr);
}

std::unique_ptr<Mesh> labelToMesh(SharedImageSet& set, double iso, Progress* progress)
{
	// An empty set has no image to enlarge.
	if (set.empty())
		return nullptr;
	std::unique_ptr<SharedImageSet> copy = set.clone(CloneOptions::MemoryOnly);
	const MemImage* memory = copy ? copy->mem(-1) : nullptr;
	if (!memory)
		return nullptr;
	std::unique_ptr<MemImage> padded = ImageProcessing::createPadded(*memory, ImageProcessing::PaddingMode::Zero, Eigen::Vector3i::Ones(),
		Eigen::Vector3i::Ones(), true);
	if (!padded || !copy->get(-1)->assign(std::shared_ptr<MemImage>(std::move(padded))))
		return nullptr;
	// The algorithm gets a plain pointer, so the padded copy has to outlive it.
	LabelToMeshAlgorithm surfaces(copy.get(), nullptr);
	surfaces.isoValue.setValue(iso);
	surfaces.setProgress(progress);
	surfaces.compute();
	return surfaces.takeOutput().extractFirst<Mesh>();
}

std::unique_ptr<Mesh> smoothMesh(Mesh& mesh, int smoothing, double resolution, Progress* progress)
{
	if (smoothing < 0 || smoothing > maxSmoothingIterations)
	{
		Log::logf(Log::Error, "", "Failed to smooth mesh: {} smoothing iterations, it takes 0 to {}", smoothing, maxSmoothingIterations);
		return nullptr;
	}
	// A receiver of the progress may delete the caller's mesh: the work reads a copy of its own.
	const Mesh own(mesh);
	DistanceVolumeAlgorithm distances(&own);
	distances.spacing.setValue(resolution);
	// The sign changes across the surface, which lets the iso value 0 below find it; unsigned
	// distances would only touch 0 there.
	distances.signedDistance.setValue(true);
	// Has to be set before the run: 2^29 voxels is a cube of about 812 per side, so roughly 406 mm
	// at a resolution of 0.5.
	distances.setVoxelLimit(maxSmoothingVoxels);
	distances.setProgress(progress);
	distances.compute();
	const std::unique_ptr<SharedImageSet> volume = distances.takeOutput().extractFirstImage();
	if (!volume)
		return nullptr;
	LabelToMeshAlgorithm surfaces(volume.get(), nullptr);
	surfaces.isoValue.setValue(0.0);
	surfaces.smoothing.setValue(smoothing);
	surfaces.multiLabel.setValue(false);
	surfaces.setProgress(progress);
	surfaces.compute();
	std::unique_ptr<Mesh> result = surfaces.takeOutput().extractFirst<Mesh>();
	// The name comes from the copy, as the caller's mesh may be gone by now.
	if (result)
		result->setName(own.name());
	return result;
}
}
