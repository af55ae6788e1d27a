/*
 * One pass finds the peak magnitude shared by the volumes; a second rescales them in place only if
 * it reaches 2^50.
 */
#include "host/reg/SquaresFinite.h"

#include "host/lib/image/FloatVolume.h"

#include <algorithm>
#include <cmath>

namespace Kestrion::Reg
{
void keepSquaresFinite(const std::vector<FloatVolume*>& volumes)
{
	// 2^50 squared stays far below the largest float (about 2^128).
	constexpr int largestExponent = 50;
	float largest = 0.0f;
	for (const FloatVolume* volume : volumes)
		for (const float v : volume->values)
			largest = std::max(largest, std::abs(v));
	// Empty or all-zero volumes stop here, before ilogb is asked for zero's exponent.
	if (!(largest > 0.0f) || std::ilogb(largest) < largestExponent)
		return;
	// A peak of 2^60 gives 2^(49 - 60) = 2^-11, which brings it to 2^49.
	const float scale = std::ldexp(1.0f, largestExponent - 1 - std::ilogb(largest));
	for (FloatVolume* volume : volumes)
		for (float& v : volume->values)
			v *= scale;
}
}
