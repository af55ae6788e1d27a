#pragma once

#include "host/lib/image/ImageDescriptorWorld.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Kestrion
{
class Mesh;

/// The grid the mesh algorithms sample on when given none: world axes, isotropic `spacing`,
/// centred on the mesh's world box and covering it plus `marginVoxels` voxels on every side
/// (a flat box still gets one voxel across). Empty, with an error logged under `category`, for a
/// mesh without finite vertices, a spacing that is not finite and positive, or a grid of more
/// than `voxelCap` voxels.
std::optional<ImageDescriptorWorld> meshGrid(const Mesh& mesh, double spacing, int marginVoxels, PixelType type,
	std::uint64_t voxelCap, const std::string& category);
}
