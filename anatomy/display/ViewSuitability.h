#pragma once

namespace Kestrion
{
class GlView;

/// Whether data with that 2D flag are drawn in the view: slice views whose slice is of the
/// other kind (3D cuts for 3D data, 2D image planes for 2D data), and 3D views for 3D data.
bool suitsView(bool is2D, const GlView& view);
}
