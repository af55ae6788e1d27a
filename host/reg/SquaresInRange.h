#pragma once

#include <vector>

namespace Kestrion
{
struct FloatVolume;

namespace Reg
{
/// Scales the volumes together by one power of two when their largest magnitude lies outside
/// [1, 2^50): squared differences of larger ones would overflow single precision (steps and
/// features of no number), those of smaller ones fall below the floors that tell flat regions
/// apart, or underflow. The registration's forces and the descriptors depend on ratios of such
/// squares, which the scale keeps exactly.
void keepSquaresInRange(const std::vector<FloatVolume*>& volumes);
}
}
