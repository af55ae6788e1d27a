#pragma once

#include "host/core/AlignedBox.h"

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Kestrion
{
class Data;
class GlView;
}

namespace Kestrion::App
{
/// A view of the kind "3d", "axial", "coronal" or "sagittal" of that size, fitting the whole
/// box whichever way it is seen; null for another kind.
std::unique_ptr<GlView> makeView(const std::string& kind, const Geometry::AlignedBox& box, const Eigen::Vector2i& size);

/// A set of frames (the collections of a set): selectable data whose children are all selectable.
bool holdsFrames(const Data& data);
}
