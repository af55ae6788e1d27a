#pragma once

#include "anatomy/structures/ContentType.h"
#include "host/lib/image/ImageDescriptorWorld.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
}

namespace Kestrion::AnatomyPluginUtils
{
/// Most voxels a bounding grid may have (4 GiB of floats).
constexpr std::uint64_t maxBoundingGridVoxels = std::uint64_t(1) << 30;

/// A single-channel float grid of isotropic `spacing` (mm) around the structure's content of
/// the listed kinds, `margin` mm wider on every side, centred on their box. With a reference
/// its axes are the reference's (only its matrix counts) and the box is measured along them;
/// otherwise the world axes. Each axis gets ⌈extent ÷ spacing⌉ voxels, at least one.
/// Empty when the kinds hold nothing; empty with an error for a spacing that is not positive,
/// a negative or NaN margin, or a grid of more than `maxBoundingGridVoxels` voxels.
std::optional<ImageDescriptorWorld> boundingImageDescriptorWorld(const AnatomicalStructure& structure, double spacing, double margin,
	const std::optional<ImageDescriptorWorld>& reference, const std::vector<AnatomyPlugin::ContentType>& kinds);
}
