#pragma once

#include "host/lib/display/GlView.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kestrion
{
/// Pixels of a new frame of the view whose red is lit.
inline int redPixels(GlView& view)
{
	const std::vector<std::uint8_t> rgba = view.render();
	int count = 0;
	for (std::size_t i = 0; i < rgba.size(); i += 4)
		count += rgba[i] > 60 ? 1 : 0;
	return count;
}
}
