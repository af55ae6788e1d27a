#pragma once

#include "host/core/AlignedBox.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Kestrion
{
class Data;
class GlSliceView;
class GlView;
namespace GUI
{
class View;
}
}

namespace Kestrion::App
{
/// A view of the kind "3d", "axial", "coronal" or "sagittal" of that size, fitting the whole
/// box whichever way it is seen; null for another kind.
std::unique_ptr<GlView> makeView(const std::string& kind, const Geometry::AlignedBox& box, const Eigen::Vector2i& size);

/// A set of frames (the collections of a set): selectable data whose children are all selectable.
bool holdsFrames(const Data& data);

/// The world axis along which a view of that kind cuts: x for "sagittal", y for "coronal", z for
/// "axial"; none for "3d" and any other kind.
std::optional<Eigen::Vector3d> sliceAxis(const std::string& kind);

/// Where along `axis` (mm) a slice should cut what the view shows: through the focused structure
/// of the first shown collection that focuses one with bounded content (its meshes and images),
/// else where most of the drawn objects and image layers lie, the tie going to the place nearest
/// the middle of them all. Empty when nothing shown has bounds.
std::optional<double> defaultCut(const GUI::View& view, const Eigen::Vector3d& axis);

/// The span along `axis` of everything the view shows; invalid when nothing has bounds.
std::pair<double, double> shownSpan(const GUI::View& view, const Eigen::Vector3d& axis);

/// Moves the slice along `axis` so that it cuts at `position` mm; orientation and zoom stay.
void cutAt(GlSliceView& view, const Eigen::Vector3d& axis, double position);
}
