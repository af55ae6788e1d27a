#pragma once

#include "host/core/AlignedBox.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

/// Whether the view draws anything: a visible object or, for a slice, an image layer.
bool drawsAnything(const GUI::View& view);

/// The world axis along which a view of that kind cuts: x for "sagittal", y for "coronal", z for
/// "axial"; none for "3d" and any other kind.
std::optional<Eigen::Vector3d> sliceAxis(const std::string& kind);

/// Where along `axis` (mm) a slice should cut what the view shows: through the focused structure
/// of the first shown collection that focuses one with bounded content (its meshes and images),
/// else where most of the visible objects and image layers (a label map where it has labels) lie,
/// the tie going to the place nearest the middle of them all. Empty when nothing shown has bounds.
std::optional<double> defaultCut(const GUI::View& view, const Eigen::Vector3d& axis);

/// The span along `axis` of everything the view shows; invalid when nothing has bounds.
std::pair<double, double> shownSpan(const GUI::View& view, const Eigen::Vector3d& axis);

/// Moves the slice along `axis` so that it cuts at `position` mm; orientation and zoom stay.
void cutAt(GlSliceView& view, const Eigen::Vector3d& axis, double position);

/// The cut every command that draws a slice makes unless told where: `defaultCut`, applied to
/// the view's slice. The position, or none when the view is no slice or shows nothing bounded.
std::optional<double> cutThroughData(GUI::View& view, const Eigen::Vector3d& axis);

/// Whether a cut at `position` along `axis` meets anything the view shows (a visible object or
/// an image layer, a label map where it has labels), within half the slice's thickness.
bool cutMeetsData(const GUI::View& view, const Eigen::Vector3d& axis, double position);

/// Why the picture the view's last `render` gave (`pixels`) is not all it shows: the parts it
/// could not draw (which it names, and nobody logs), else that no picture was drawn. Empty when
/// the picture is whole. Every command that saves a view's picture judges it by this.
std::string drawFailure(const GlView& view, const std::vector<std::uint8_t>& pixels);

/// The name a picture of a view of that kind carries: "3D", or "Axial", "Coronal" or
/// "Sagittal" with the cut's position along its axis ("Axial z = 105.0 mm") when there is one.
std::string viewTitle(const std::string& kind, std::optional<double> position);
}
