#pragma once

#include <vector>

namespace Kestrion
{
struct FloatVolume;

namespace Reg
{
/// Scales the volumes together by one power of two when their largest magnitude is so large that
/// squared differences would overflow single precision (steps and features of no number): the
/// registration's forces and the descriptors depend on ratios of such squares, which the scale
/// keeps exactly.
void keepSquaresFinite(const std::vector<FloatVolume*>& volumes);
}
}
