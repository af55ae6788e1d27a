/*
 * Decides by the view's dynamic type, testing slice views first; any unrecognised type yields
 * false.
 */
#include "anatomy/display/ViewSuitability.h"

#include "host/lib/display/GlSliceView.h"

namespace Kestrion
{
bool suitsView(bool is2D, const GlView& view)
{
	if (const auto* slice = dynamic_cast<const GlSliceView*>(&view))
		return slice->slice().is3d() != is2D;
	return dynamic_cast<const GlVolumeView*>(&view) && !is2D;
}
}
