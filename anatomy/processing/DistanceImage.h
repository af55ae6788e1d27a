#pragma once

#include <memory>

namespace Kestrion
{
class AnatomicalStructure;
class ImageDescriptorWorld;
class Progress;
class SharedImage;
}

namespace Kestrion::AnatomyPluginUtils
{
/// One signed distance image of all the structure's meshes on exactly the given grid (its
/// dimensions, spacing and matrix; pixel type and channels are ignored): single-channel float,
/// millimetres to the nearest surface of any mesh, negative inside any mesh. Kept on the GPU
/// when there is one (else in memory); the meshes' distances are computed one after the other
/// into one reused image and combined into the result in place.
/// Null without a mesh (nothing logged), or with the error "Failed to compute distance volume
/// for mesh with key:" and the key when a mesh cannot be measured on the grid (no voxels on an
/// axis, a vertex that is not finite, no triangles).
std::unique_ptr<SharedImage> distanceImage(const AnatomicalStructure& structure, const ImageDescriptorWorld& grid);
/// `distanceImage` reporting to `progress`. Null, with nothing logged, when cancelled or when a
/// receiver of the progress deletes the structure; a mesh taken out meanwhile is left out.
std::unique_ptr<SharedImage> distanceImage(const AnatomicalStructure& structure, const ImageDescriptorWorld& grid, Progress* progress);

namespace detail
{
/// `distanceImage` with the device chosen: the GPU when `gpu` and a GL context can be had.
std::unique_ptr<SharedImage> distanceImage(const AnatomicalStructure& structure, const ImageDescriptorWorld& grid, bool gpu,
	Progress* progress = nullptr);
}
}
